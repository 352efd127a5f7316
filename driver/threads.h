// driver/threads.h: how many threads a compression may use, and what runs on them.
//
// READ ME FIRST: the budget is the number of threads a compression runs in all, the
// coding thread among them; the command line reads it once (ZOLU_THREADS, else the CPUs
// the process can keep busy, which the platform tells from its affinity mask and its CPU
// quota) and splitThreads shares it out. Nothing below the driver decides a thread count.
#pragma once

#include <cstdint>

namespace zolu {

// The budget from ZOLU_THREADS's value (`knob`, nullptr when it is not set): a number from
// 1 up, else one thread for each CPU the process can keep busy (`cores`, from
// Platform::usableCpus; 0, not known, counts as 1); at most 64 either way. More threads
// than CPUs would only take turns on them, and each turn costs the coding thread.
std::int32_t threadBudget(const char* knob, unsigned cores);
// Whether `knob` is a thread count threadBudget takes: a whole number from 1 on.
bool validThreadCount(const char* knob);

// What runs beside the coding thread of a compression.
struct ThreadSplit {
    std::int32_t planners = 0;      // plan the codec's blocks ahead of the coding thread
    std::int32_t checkWorkers = 0;  // expand pieces of the sound for the container check
    bool operator==(const ThreadSplit&) const = default;
};

// The budget `threads` split for a compression, `checked` when its container is checked.
// The coding thread and, when checked, the check's own reader always run; the rest goes
// to planners, and from 5 on two of it to the check's workers:
//   budget   1  2  3  4  5  6 ... 15
//   planners 0  1  1  2  1  2 ... 11   (without a check: budget - 1)
//   workers  0  0  0  0  2  2 ...  2
// So from 3 on a compression runs as many threads as the budget; at 1 and 2 the reader
// comes on top (the coding thread and the reader; at 2 one planner too). The coding
// thread, the planners and the workers, which work throughout, never outnumber the
// budget. The reader beside them is the one that may share a CPU: on two CPUs the
// compression that adds a planner to the coding thread and the reader takes no longer
// than the one without, and on one CPU the check cannot be had otherwise.
ThreadSplit splitThreads(std::int32_t threads, bool checked);

}  // namespace zolu
