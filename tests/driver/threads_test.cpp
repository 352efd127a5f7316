// The thread budget: read once from the environment, and shared out so that a compression
// never runs more threads than it was given.
#include "driver/threads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "driver/commands.h"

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

TEST(Settings, ComeFromTheEnvironment) {
    struct Case {
        const char* threads;
        const char* verify;
        std::int32_t budget;  // 0: every core
        bool verified;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0, true}, {"3", "0", 3, false}, {"1", "1", 1, true},
        {"many", "", 0, true},       {"2", "no", 2, true},
    };
    for (const Case& c : cases) {
        ScopedEnv threads("ZOLU_THREADS", c.threads);
        ScopedEnv verify("ZOLU_VERIFY", c.verify);
        const Settings settings = readSettings();
        const std::int32_t budget =
            c.budget > 0 ? c.budget : threadBudget(nullptr, std::thread::hardware_concurrency());
        EXPECT_EQ(settings.threads, budget) << (c.threads ? c.threads : "(not set)");
        EXPECT_EQ(settings.verify, c.verified) << (c.verify ? c.verify : "(not set)");
    }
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
        }
    }
}

TEST(ThreadSplit, DecidesTheCompressionsThreads) {
    const CompressOptions checked = compressOptions(Settings{15, true});
    EXPECT_TRUE(checked.checked);
    EXPECT_EQ(checked.planners, 11);
    EXPECT_EQ(checked.check.workers, 2);
    const CompressOptions unchecked = compressOptions(Settings{15, false});
    EXPECT_FALSE(unchecked.checked);
    EXPECT_EQ(unchecked.planners, 14);
    EXPECT_EQ(unchecked.check.workers, 0);
}

}  // namespace
}  // namespace zolu::testing
