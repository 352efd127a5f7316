// driver/threads.h: how many threads a compression may use, and what runs on them.
//
// READ ME FIRST: the budget is the number of threads a compression runs in all, the
// coding thread among them; the command line reads it once (ZOLU_THREADS) and
// splitThreads shares it out. Nothing below the driver decides a thread count.
#pragma once

#include <cstdint>

namespace zolu {

// The budget from ZOLU_THREADS's value (`knob`, nullptr when it is not set): a number from
// 1 up (1: no threads beyond the coding one), else every core the system reports
// (`cores`; 0, not known, counts as 1); at most 64 either way.
std::int32_t threadBudget(const char* knob, unsigned cores);

// What runs beside the coding thread of a compression.
struct ThreadSplit {
    std::int32_t planners = 0;      // plan the codec's blocks ahead of the coding thread
    std::int32_t checkWorkers = 0;  // expand pieces of the sound for the container check
    bool operator==(const ThreadSplit&) const = default;
};

// The budget `threads` split for a compression, `checked` when its container is checked.
// The coding thread and, when checked, the check's own reader always run; the rest of the
// budget goes to the check's workers first (up to two), then to the planners. So from 3
// on the threads are never more than the budget; with 1 or 2 and a check they are the
// coding thread and the reader, two.
ThreadSplit splitThreads(std::int32_t threads, bool checked);

}  // namespace zolu
