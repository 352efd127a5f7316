#include "driver/threads.h"

#include <algorithm>
#include <cstdlib>

namespace zolu {
namespace {

// More threads than this only add memory: the coding thread is the limit long before.
constexpr std::int32_t kMaxThreads = 64;
// Expansion runs about as fast as the coding thread on its own, so two pieces at a time
// keep the check from holding the compression back; more finish no sooner and slow the
// coding thread, whose machine they share (measured on the real-audio set: 2 beat 4 on
// every file).
constexpr std::int32_t kCheckWorkers = 2;
// The workers pay for themselves only beside a planner: without one the check's reader
// keeps up with the coding thread alone, and the cores are better spent planning. One
// worker is never worth it: it expands no faster than the reader, and checkpoints and
// pieces cost their share. Measured on the real-audio set, on as many cores as the
// budget: at 3, one planner took 22% less time than one worker; at 4, two planners 28%
// less than two workers; at 5, two workers and a planner 5% less than three planners;
// at 15, two workers and 11 planners 7% less than 13 planners.
constexpr std::int32_t kLeastPlannersBesideWorkers = 1;

}  // namespace

bool validThreadCount(const char* knob) {
    char* end = nullptr;
    const long n = std::strtol(knob, &end, 10);
    return end != knob && *end == '\0' && n >= 1;
}

std::int32_t threadBudget(const char* knob, unsigned cores) {
    if (knob != nullptr && validThreadCount(knob)) {
        return static_cast<std::int32_t>(
            std::min<long>(std::strtol(knob, nullptr, 10), kMaxThreads));
    }
    if (cores == 0) return 1;
    return static_cast<std::int32_t>(std::min<unsigned>(cores, kMaxThreads));
}

ThreadSplit splitThreads(std::int32_t threads, bool checked) {
    // Budgets of 1 and 2 have the check's reader on top: at 2 a planner beside it, on two
    // cores, took 9% less time than none.
    if (!checked || threads <= 2) return {std::max(threads - 1, 0), 0};
    const std::int32_t beside = threads - 2;  // beyond the coding thread and the reader
    if (beside < kCheckWorkers + kLeastPlannersBesideWorkers) return {std::max(beside, 0), 0};
    return {beside - kCheckWorkers, kCheckWorkers};
}

}  // namespace zolu
