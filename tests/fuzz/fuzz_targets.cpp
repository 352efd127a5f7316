#include "fuzz_targets.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/driver.h"
#include "platform/memory_platform.h"
#include "support/container_promise.h"
#include "support/test_support.h"

namespace zolu::fuzz {
namespace {

// Room for the output of one run: large enough for every seed, small enough that a
// container promising gigabytes ends quickly on a full disk.
constexpr std::uint64_t kDiskRoom = 512u << 10;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

bool onlyFiles(const MemoryPlatform& mem, std::initializer_list<const char*> names) {
    if (mem.files.size() != names.size()) return false;
    for (const char* n : names) {
        if (mem.files.count(n) == 0) return false;
    }
    return true;
}

}  // namespace

void expandBytes(const std::uint8_t* data, std::size_t size) {
    testing::ScopedMemoryPlatform p;
    p.mem.diskRoom = kDiskRoom;
    p.mem.put("in.zol", MemoryPlatform::Bytes(data, data + size));
    int status = runZolu({"zolu", "e", "in.zol", "out.wav"});
    if (status == 0) {
        if (!onlyFiles(p.mem, {"in.zol", "out.wav"})) broken("expansion left other files");
        if (!testing::keepsItsPromise(p.mem.get("in.zol"), p.mem.get("out.wav"))) {
            broken("expansion is not as long as the container's header promises");
        }
    } else if (!onlyFiles(p.mem, {"in.zol"})) {
        broken("failed expansion left files behind");
    }
}

void compressBytes(const std::uint8_t* data, std::size_t size) {
    testing::ScopedMemoryPlatform p;
    p.mem.diskRoom = kDiskRoom;
    MemoryPlatform::Bytes wav(data, data + size);
    p.mem.put("in.wav", wav);
    int status = runZolu({"zolu", "c", "in.wav", "x.zol"});
    if (status != 0) {
        if (!onlyFiles(p.mem, {"in.wav"})) broken("failed compression left files behind");
        return;
    }
    if (!onlyFiles(p.mem, {"in.wav", "x.zol"})) broken("compression left other files");
    p.mem.remove("in.wav");
    p.mem.diskRoom = kDiskRoom + size;
    if (runZolu({"zolu", "e", "x.zol", "back.wav"}) != 0) broken("container does not expand");
    if (p.mem.get("back.wav") != wav) broken("container expands to other bytes");
}

}  // namespace zolu::fuzz
