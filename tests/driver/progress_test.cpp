// The progress line: the running row drawn on the terminal only, the finished line
// on standard output.
#include "driver/progress.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace zolu::testing {
namespace {

const std::string kFull = "\xDB";
const std::string kHalf = "\xDD";

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

struct BarCase {
    const char* name;
    std::int64_t position, total;
    int full;
    bool half;
};

class Bar : public ::testing::TestWithParam<BarCase> {};

TEST_P(Bar, ShowsTwentiethsInTenCells) {
    const BarCase& c = GetParam();
    std::string cells = repeat(kFull, c.full) + (c.half ? kHalf : "");
    cells.append(static_cast<std::size_t>(10 - c.full - (c.half ? 1 : 0)), ' ');
    EXPECT_EQ(progressBar(c.position, c.total, false), ">" + cells + "<");
    std::string utf8 = repeat("\u2588", c.full) + (c.half ? "\u258C" : "");
    utf8.append(static_cast<std::size_t>(10 - c.full - (c.half ? 1 : 0)), ' ');
    EXPECT_EQ(progressBar(c.position, c.total, true), ">" + utf8 + "<");
}

INSTANTIATE_TEST_SUITE_P(Progress, Bar,
                         ::testing::Values(BarCase{"Start", 0, 100, 0, false},
                                           BarCase{"SevenOfTwenty", 7, 20, 3, true},
                                           BarCase{"JustBelowATwentieth", 4, 100, 0, false},
                                           BarCase{"FiftyFivePercent", 55, 100, 5, true},
                                           BarCase{"Half", 50, 100, 5, false},
                                           BarCase{"AlmostDone", 999999999, 1000000000, 9, true},
                                           BarCase{"LargestTotal", 4294967294, 4294967295, 9, true},
                                           BarCase{"BeyondTheTotal", 30, 20, 9, true},
                                           BarCase{"Negative", -5, 20, 0, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ProgressRow, BarStartsInColumn66WhateverTheName) {
    std::string shortRow = progressRow("Compressing", "song.wav", 0, 10, false);
    EXPECT_EQ(shortRow.substr(0, 23), "Compressing - song.wav ");
    EXPECT_EQ(shortRow.substr(23, 65 - 23), std::string(65 - 23, ' '));
    EXPECT_EQ(shortRow.substr(65), ">          <");

    // A long name is cut to 60 characters and its end overwritten by the bar.
    std::string name(70, 'n');
    std::string longRow = progressRow("Decompressing", name, 0, 10, false);
    EXPECT_EQ(longRow.size(), 65u + 12u);
    EXPECT_EQ(longRow.substr(0, 16), "Decompressing - ");
    EXPECT_EQ(longRow.substr(16, 49), std::string(49, 'n'));
    EXPECT_EQ(longRow.substr(65), ">          <");
}

struct LineCase {
    const char* name;
    std::string label, file, expected;
};

class FinishedLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(FinishedLine, IsPaddedTo78) {
    const LineCase& c = GetParam();
    EXPECT_EQ(finishedLine(c.label, c.file), c.expected);
}

std::string padded(std::string s) {
    s.resize(78, ' ');
    return s + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Progress, FinishedLine,
    ::testing::Values(LineCase{"Short", "Compressed ", "song.wav",
                               padded("Compressed  - song.wav")},
                      LineCase{"EmptyName", "Compressed ", "", padded("Compressed    ")},
                      LineCase{"LongNameCutTo60", "Compressed ", std::string(70, 'x'),
                               padded("Compressed  - " + std::string(60, 'x'))},
                      LineCase{"NoPaddingBeyond78", std::string(20, 'L'), std::string(60, 'x'),
                               std::string(20, 'L') + " - " + std::string(60, 'x') + "\n"}),
    [](const auto& p) { return std::string(p.param.name); });

class Utf8Platform : public MemoryPlatform {
  public:
    bool utf8Terminal() override { return true; }
};

TEST(ShowProgress, RunningRowGoesToTheTerminalOnly) {
    ScopedMemoryPlatform p;
    p.mem.terminal = true;
    showProgress("Compressing", "a.wav", 7, 20);
    showProgress("Compressed ", "a.wav", 1, 1);
    ASSERT_EQ(p.mem.rows.size(), 2u);
    EXPECT_EQ(p.mem.rows[0], progressRow("Compressing", "a.wav", 7, 20, false));
    EXPECT_EQ(p.mem.rows[1], "") << "the row is cleared before the finished line";
    EXPECT_EQ(p.mem.out, padded("Compressed  - a.wav"));
}

TEST(ShowProgress, WithoutTerminalOnlyTheFinishedLineAppears) {
    ScopedMemoryPlatform p;
    p.mem.terminal = false;
    showProgress("Decompressing", "a.wav", 0, 20);
    EXPECT_EQ(p.mem.out, "");
    showProgress("Decompressed ", "a.wav", 1, 1);
    EXPECT_EQ(p.mem.out, padded("Decompressed  - a.wav"));
    EXPECT_TRUE(p.mem.rows.empty());
}

TEST(ShowProgress, Utf8TerminalGetsUnicodeBlocks) {
    Utf8Platform mem;
    mem.terminal = true;
    Platform* previous = setPlatform(&mem);
    showProgress("Compressing", "a.wav", 3, 20);
    setPlatform(previous);
    ASSERT_EQ(mem.rows.size(), 1u);
    EXPECT_EQ(mem.rows[0].substr(65), ">\u2588\u258C        <");
}

}  // namespace
}  // namespace zolu::testing
