// Settings as the environment would give them, for the tests that split a thread budget.
#pragma once

#include <cstdint>

#include "driver/commands.h"

namespace zolu::testing {

inline Settings settingsOf(std::int32_t threads, bool verify) {
    Settings settings;
    settings.threads = threads;
    settings.verify = verify;
    return settings;
}

}  // namespace zolu::testing
