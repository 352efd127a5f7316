#include "driver/threads.h"

#include <cstdlib>
#include <thread>

namespace zolu {
namespace {

// More threads than this only add memory: the coding thread is the limit long before.
constexpr std::int32_t kMaxThreads = 64;

}  // namespace

std::int32_t threadBudget() {
    if (const char* text = std::getenv("ZOLU_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && n >= 1) {
            return static_cast<std::int32_t>(n < kMaxThreads ? n : kMaxThreads);
        }
    }
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores == 0) return 1;
    return static_cast<std::int32_t>(cores < static_cast<unsigned>(kMaxThreads) ? cores : kMaxThreads);
}

}  // namespace zolu
