#include "driver/threads.h"

#include <algorithm>
#include <cstdlib>

namespace zolu {
namespace {

// More threads than this only add memory: the coding thread is the limit long before.
constexpr std::int32_t kMaxThreads = 64;
// Expansion runs about as fast as the coding thread, so two pieces at a time keep the
// check from holding the compression back; more finish no sooner and slow the coding
// thread, whose machine they share (measured on the real-audio set: 2 beat 4 on every
// file).
constexpr std::int32_t kMostCheckWorkers = 2;

}  // namespace

std::int32_t threadBudget(const char* knob, unsigned cores) {
    if (knob != nullptr) {
        char* end = nullptr;
        const long n = std::strtol(knob, &end, 10);
        if (end != knob && *end == '\0' && n >= 1) {
            return static_cast<std::int32_t>(std::min<long>(n, kMaxThreads));
        }
    }
    if (cores == 0) return 1;
    return static_cast<std::int32_t>(std::min<unsigned>(cores, kMaxThreads));
}

ThreadSplit splitThreads(std::int32_t threads, bool checked) {
    if (!checked) return {std::max(threads - 1, 0), 0};
    const std::int32_t beside = threads - 2;  // beyond the coding thread and the reader
    if (beside <= 0) return {0, 0};
    const std::int32_t workers = std::min(kMostCheckWorkers, beside);
    return {beside - workers, workers};
}

}  // namespace zolu
