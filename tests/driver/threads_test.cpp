// The thread budget: read once from the environment, and shared out so that a compression
// never runs more threads than it was given.
#include "driver/threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "driver/commands.h"
#include "settings_of.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

TEST(ThreadBudget, ReadsTheKnob) {
    struct Case {
        const char* knob;  // nullptr: not set
        unsigned cores;
        std::int32_t budget;
    };
    const Case cases[] = {
        {"3", 15, 3},      {"1", 15, 1},     {"40", 4, 40},      {"0", 15, 15},
        {"-2", 15, 15},    {"many", 15, 15}, {"", 15, 15},       {"3x", 15, 15},
        {nullptr, 15, 15}, {"1000", 15, 64}, {nullptr, 200, 64},  // more only costs memory
        {nullptr, 0, 1},   {"0", 0, 1},                           // a system that does not say
    };
    for (const Case& c : cases) {
        EXPECT_EQ(threadBudget(c.knob, c.cores), c.budget)
            << (c.knob ? c.knob : "(not set)") << " on " << c.cores << " cores";
    }
}

// Sets or clears an environment variable for its lifetime.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Settings, ComeFromTheEnvironmentAndThePlatform) {
    struct Case {
        const char* threads;
        const char* verify;
        unsigned cpus;  // that the platform says the process can keep busy
        std::int32_t budget;
        bool verified;
    };
    const Case cases[] = {
        {nullptr, nullptr, 6, 6, true}, {nullptr, nullptr, 2, 2, true}, {"3", "0", 2, 3, false},
        {"1", "1", 6, 1, true},         {"many", "", 5, 5, true},       {"2", "no", 6, 2, true},
    };
    for (const Case& c : cases) {
        ScopedMemoryPlatform p;
        p.mem.cpus = c.cpus;
        ScopedEnv threads("ZOLU_THREADS", c.threads);
        ScopedEnv verify("ZOLU_VERIFY", c.verify);
        const Settings settings = readSettings();
        EXPECT_EQ(settings.threads, c.budget) << (c.threads ? c.threads : "(not set)");
        EXPECT_EQ(settings.verify, c.verified) << (c.verify ? c.verify : "(not set)");
    }
}

// The most threads /proc shows process `pid` running at once, looked at until it ends.
int mostThreads(int pid) {
    int most = 0;
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    for (;;) {
        std::ifstream in(status);
        std::string line;
        bool ended = !in;
        while (std::getline(in, line)) {
            if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) ended = true;
            if (line.rfind("Threads:", 0) == 0) most = std::max(most, std::stoi(line.substr(8)));
        }
        if (ended) return most;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// The race checker's runtime runs a thread of its own in every process.
#if defined(__SANITIZE_THREAD__)
constexpr int kRuntimeThreads = 1;
#else
constexpr int kRuntimeThreads = 0;
#endif

// A compression on two CPUs runs the coding thread, a planner and the check's reader,
// however many CPUs the machine has: a child process starts with the mask of the thread
// that started it.
TEST(ThreadBudget, ComesFromTheCpusTheProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 4) GTEST_SKIP() << "too few CPUs to take two away";
    TempDir dir;
    ASSERT_EQ(runProgram({wavgenBinary(), "--frames", "1500000", "in.wav"}, {dir.path()}).status,
              0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    ScopedEnv threads("ZOLU_THREADS", nullptr);
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const int pid = startProgram({zoluBinary(), "c", "in.wav", "in.zol"}, {dir.path()}, dir / "out",
                                 dir / "err");
    sched_setaffinity(0, sizeof all, &all);
    const int most = mostThreads(pid);
    EXPECT_EQ(waitProgram(pid), 0);
    EXPECT_LE(most, 3 + kRuntimeThreads);
    EXPECT_GE(most, 2) << "the check's reader runs throughout";
}

TEST(ThreadSplit, PlannersFirstAndTwoWorkersOnceAPlannerIsLeft) {
    struct Case {
        std::int32_t threads;
        bool checked;
        ThreadSplit split;
    };
    const Case cases[] = {
        // With a check: the coding thread and the check's reader, then planners, and two
        // workers once a planner is left beside them; at 1 and 2 the reader on top.
        {1, true, {0, 0}},
        {2, true, {1, 0}},
        {3, true, {1, 0}},
        {4, true, {2, 0}},
        {5, true, {1, 2}},
        {15, true, {11, 2}},
        // Without: the coding thread and planners.
        {1, false, {0, 0}},
        {2, false, {1, 0}},
        {15, false, {14, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitThreads(c.threads, c.checked), c.split)
            << c.threads << (c.checked ? " checked" : " unchecked");
    }
}

TEST(ThreadSplit, AsManyThreadsAsTheBudgetFromThreeOn) {
    for (std::int32_t threads = 1; threads <= 64; ++threads) {
        for (const bool checked : {true, false}) {
            const ThreadSplit split = splitThreads(threads, checked);
            EXPECT_GE(split.planners, 0);
            EXPECT_GE(split.checkWorkers, 0);
            if (!checked) {
                EXPECT_EQ(split.checkWorkers, 0);
            }
            // The coding thread, and the check's reader whenever there is a check; from 3
            // on every thread of the budget is used, and no more. Below, the reader
            // comes on top of the budget.
            const std::int32_t all = 1 + (checked ? 1 : 0) + split.planners + split.checkWorkers;
            const std::int32_t most = checked && threads <= 2 ? threads + 1 : threads;
            EXPECT_EQ(all, most) << threads << (checked ? " checked" : "");
            // The threads that work throughout never outnumber the CPUs the budget stands for.
            EXPECT_LE(1 + split.planners + split.checkWorkers, threads) << threads;
        }
    }
}

TEST(ThreadSplit, DecidesTheCompressionsThreads) {
    const CompressOptions checked = compressOptions(settingsOf(15, true));
    EXPECT_TRUE(checked.checked);
    EXPECT_EQ(checked.planners, 11);
    EXPECT_EQ(checked.check.workers, 2);
    const CompressOptions unchecked = compressOptions(settingsOf(15, false));
    EXPECT_FALSE(unchecked.checked);
    EXPECT_EQ(unchecked.planners, 14);
    EXPECT_EQ(unchecked.check.workers, 0);
}

}  // namespace
}  // namespace zolu::testing
