// Shared helpers for the tests: an installed MemoryPlatform and exit capture.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/memory_platform.h"
#include "platform/platform.h"

namespace zolu::testing {

// Installs a fresh MemoryPlatform for the lifetime of the object.
class ScopedMemoryPlatform {
public:
    ScopedMemoryPlatform() : previous_(setPlatform(&mem)) {}
    ~ScopedMemoryPlatform() { setPlatform(previous_); }
    ScopedMemoryPlatform(const ScopedMemoryPlatform&) = delete;
    ScopedMemoryPlatform& operator=(const ScopedMemoryPlatform&) = delete;
    MemoryPlatform mem;

private:
    Platform* previous_;
};

// Runs `fn`; returns the status it ended the command with, or nullopt if it returned.
std::optional<int> exitStatusOf(const std::function<void()>& fn);

// Reads a whole real file (empty when missing).
std::string readFile(const std::string& path);

}  // namespace zolu::testing
