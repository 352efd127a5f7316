// driver/threads.h: how many threads a command may use, decided once.
#pragma once

#include <cstdint>

namespace zolu {

// Threads a compression may use in all: ZOLU_THREADS when it holds a number from 1 up
// (1: no threads beyond the coding one), else every core the system reports.
std::int32_t threadBudget();

}  // namespace zolu
