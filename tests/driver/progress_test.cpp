// The progress line: the running row fitted to the terminal and drawn there only in
// the foreground and only when it changes, the finished line on standard output.
#include "driver/progress.h"

#include <gtest/gtest.h>

#include <clocale>

#include "driver/commands.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

// Takes a string, not a char, because one UTF-8 block is three bytes and std::string's fill
// constructor repeats a single byte. An `n` of 0 gives "".
std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// Columns a row takes: UTF-8 continuation bytes take none.
std::size_t columns(const std::string& row) {
    std::size_t n = 0;
    for (char c : row) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// `full` is the number of whole cells and `half` whether a half cell follows. Both come from the
// twentieths done, rounded down: 55 of 100 is 11 twentieths, so 5 whole cells and a half.
struct BarCase {
    const char* name;
    std::int64_t position, total;
    int full;
    bool half;
};

class Bar : public ::testing::TestWithParam<BarCase> {};

TEST_P(Bar, ShowsTwentiethsInTenCells) {
    const BarCase& c = GetParam();
    std::string cells = repeat("=", c.full) + (c.half ? "-" : "");
    // Blanks fill the bar up to ten cells whatever the progress: 3 whole and a half leave 6.
    cells.append(static_cast<std::size_t>(10 - c.full - (c.half ? 1 : 0)), ' ');
    EXPECT_EQ(progressBar(c.position, c.total, false), ">" + cells + "<");
    std::string utf8 = repeat("\u2588", c.full) + (c.half ? "\u258C" : "");
    // The blanks are counted in cells, not from the string's size, since each block already takes
    // three bytes.
    utf8.append(static_cast<std::size_t>(10 - c.full - (c.half ? 1 : 0)), ' ');
    EXPECT_EQ(progressBar(c.position, c.total, true), ">" + utf8 + "<");
}

// The edges matter most here. 4 of 100 is less than one twentieth and shows nothing. The positions
// near 2^32 would overflow 32-bit arithmetic once multiplied by 20. A position past the total is
// held at 19 twentieths and a negative one at 0, so a running bar never looks complete.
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

TEST(ProgressPercent, WholePercentsBelowAHundred) {
    EXPECT_EQ(progressPercent(0, 20), 0);
    EXPECT_EQ(progressPercent(7, 20), 35);
    // 99.5 percent rounds down; rounding to nearest would show 100 before the work is done.
    EXPECT_EQ(progressPercent(199, 200), 99);
    EXPECT_EQ(progressPercent(4294967294, 4294967295), 99);
    EXPECT_EQ(progressPercent(30, 20), 99);
    EXPECT_EQ(progressPercent(-5, 20), 0);
}

TEST(ProgressRow, EightyColumnsHoldTheNameTheBarAndThePercentage) {
    // 78 columns, as wide as the finished line: the bar and the percentage at the end.
    std::string row = progressRow("Compressing", "song.wav", 7, 20, false, 80);
    // The widths add up to 78: 22 for the label and name, 39 blanks, 12 for the bar with its
    // brackets and 5 for the percentage.
    EXPECT_EQ(row, "Compressing - song.wav" + std::string(39, ' ') + ">===-      <  35%");
    EXPECT_EQ(row.size(), kFinishedWidth);
    // Wider terminals get the same row.
    EXPECT_EQ(progressRow("Compressing", "song.wav", 7, 20, false, 200), row);
}

struct FitCase {
    const char* name;
    int columns;
    std::string file;
    bool utf8;
    std::string expected;
};

class Fit : public ::testing::TestWithParam<FitCase> {};

TEST_P(Fit, RowFitsBeforeTheLastColumn) {
    const FitCase& c = GetParam();
    // 11 of 20 throughout, so each row ends in 55% and, where there is room, a bar of 5 whole
    // cells and a half.
    std::string row = progressRow("Decompressing", c.file, 11, 20, c.utf8, c.columns);
    EXPECT_EQ(row, c.expected);
    // The clamp comes before the cast: a negative bound turned into size_t would be huge, and any
    // row would pass.
    EXPECT_LE(columns(row), static_cast<std::size_t>(std::max(c.columns - 1, 0)));
}

// 17 columns, the figure the expected rows below are worked out from. The UTF-8 form is as wide on
// screen but 12 bytes longer.
const std::string kBar55 = ">=====-    <  55%";
const std::string kUtf8Bar55 = ">\u2588\u2588\u2588\u2588\u2588\u258C    <  55%";
const std::string kLong = "recordings/2024-01-01/session-two/take-07.wav";

// A row may take columns - 1, and at most 78. The label with " - " takes 16, the blank before the
// bar 1 and the bar with its percentage 17, which leaves the name columns - 35. At 60 columns that
// is 25: "..." and the last 22 characters. At 40 it is 5: "..." and two columns, which hold two
// narrow characters or one wide one. At 32 the label, a blank and the bar fill all 31 columns, so
// at 31 the bar has to go.
INSTANTIATE_TEST_SUITE_P(
    Progress, Fit,
    ::testing::Values(
        // The name's end is kept: it is what tells takes apart.
        FitCase{"LongNameAtEighty", 80, std::string(70, 'n') + "-07.wav", false,
                "Decompressing - ..." + std::string(34, 'n') + "-07.wav " + kBar55},
        FitCase{"LongNameAtSixty", 60, kLong, false,
                "Decompressing - ...ession-two/take-07.wav " + kBar55},
        FitCase{"LongNameAtForty", 40, kLong, false, "Decompressing - ...av " + kBar55},
        FitCase{"ShortNameAtForty", 40, "a.wav", false, "Decompressing - a.wav " + kBar55},
        // No room for "..." and a character: the name goes, then the bar.
        FitCase{"NoNameAtThirtyFive", 35, kLong, false, "Decompressing    " + kBar55},
        FitCase{"JustTheBar", 32, kLong, false, "Decompressing " + kBar55},
        FitCase{"NoBar", 31, kLong, false, "Decompressing  55%"},
        FitCase{"OnlyThePercentage", 10, kLong, false, " 55%"},
        FitCase{"PartOfThePercentage", 3, kLong, false, "5%"},
        FitCase{"NoColumnAtAll", 1, kLong, false, ""},
        // A UTF-8 name is counted and cut by characters, not bytes; without UTF-8 each
        // byte is a column.
        FitCase{"Utf8NameFits", 50, "\u00e9t\u00e9.wav", true,
                "Decompressing - \u00e9t\u00e9.wav" + std::string(9, ' ') + kUtf8Bar55},
        FitCase{"Utf8NameCutOnACharacter", 40, "take-\u00e9\u00e9", true,
                "Decompressing - ...\u00e9\u00e9 " + kUtf8Bar55},
        FitCase{"BytesWithoutUtf8", 40, "take-\u00e9\u00e9", false,
                "Decompressing - ...\u00e9 " + kBar55},
        // Wide characters take two columns each: the row stays as wide as ever.
        FitCase{"WideCharactersFit", 50, "\u6b4c.wav", true,
                "Decompressing - \u6b4c.wav" + std::string(10, ' ') + kUtf8Bar55},
        FitCase{"WideCharactersCut", 40, "\u6b4c\u66f2\u4e8c", true,
                "Decompressing - ...\u4e8c " + kUtf8Bar55}),
    [](const auto& p) { return std::string(p.param.name); });

struct LineCase {
    const char* name;
    std::string label, file, expected;
};

class FinishedLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(FinishedLine, IsPaddedTo78) {
    const LineCase& c = GetParam();
    EXPECT_EQ(finishedLine(c.label, c.file), c.expected);
}

// resize also cuts, so this suits only text of up to 78 characters; the 83-character case below
// spells out its line instead.
std::string padded(std::string s) {
    s.resize(78, ' ');
    return s + "\n";
}

// An empty name drops the dash as well. The long name has 77 characters and is cut to 60, "..."
// included, while a name of exactly 60 stays whole.
INSTANTIATE_TEST_SUITE_P(
    Progress, FinishedLine,
    ::testing::Values(
        LineCase{"Short", "Compressed ", "song.wav", padded("Compressed  - song.wav")},
        LineCase{"EmptyName", "Compressed ", "", padded("Compressed    ")},
        // Shown by its end, as the running row shows it.
        LineCase{"LongNameShownByItsLast60", "Compressed ", std::string(70, 'x') + "-07.wav",
                 padded("Compressed  - ..." + std::string(50, 'x') + "-07.wav")},
        LineCase{"NoPaddingBeyond78", std::string(20, 'L'), std::string(60, 'x'),
                 std::string(20, 'L') + " - " + std::string(60, 'x') + "\n"}),
    [](const auto& p) { return std::string(p.param.name); });

class ShowProgress : public ::testing::Test {
  protected:
    // A terminal is the starting point for these tests, so that a missing row has the cause its
    // test sets up.
    void SetUp() override { p.mem.terminal = true; }
    ScopedMemoryPlatform p;
};

TEST_F(ShowProgress, RunningRowGoesToTheTerminalOnly) {
    ProgressDisplay display(false);
    showProgress("Compressing", "a.wav", 7, 20);
    showProgress("Compressed ", "a.wav", 1, 1);
    // One running row, then the empty row that clears it.
    ASSERT_EQ(p.mem.rows.size(), 2u);
    EXPECT_EQ(p.mem.rows[0], progressRow("Compressing", "a.wav", 7, 20, false, 80));
    EXPECT_EQ(p.mem.rows[1], "") << "the row is cleared before the finished line";
    EXPECT_EQ(p.mem.out, padded("Compressed  - a.wav"));
}

TEST_F(ShowProgress, RowIsDrawnOnlyWhenItChanges) {
    // A file of a million sample bytes refreshed every 100: ten thousand calls, one row
    // per percent.
    ProgressDisplay display(false);
    for (std::int64_t at = 0; at < 1000000; at += 100) {
        showProgress("Compressing", "a.wav", at, 1000000);
    }
    // The bar moves at multiples of 5 percent, where the percentage changes too, so it adds no
    // rows of its own.
    ASSERT_EQ(p.mem.rows.size(), 100u);
    for (int percent = 0; percent < 100; ++percent) {
        EXPECT_EQ(p.mem.rows[percent],
                  progressRow("Compressing", "a.wav", percent * 10000, 1000000, false, 80));
    }
    // Another label or name is another row, at the same percentage too.
    showProgress("Compressing", "b.wav", 999999, 1000000);
    // Both calls stand at 99 percent, as the loop's last row did, so only the name and then the
    // label differ.
    showProgress("Decompressing", "b.wav", 999999, 1000000);
    EXPECT_EQ(p.mem.rows.size(), 102u);
}

TEST_F(ShowProgress, NothingIsDrawnOutsideTheForeground) {
    ProgressDisplay display(false);
    p.mem.foreground = false;
    showProgress("Compressing", "a.wav", 0, 20);
    showProgress("Compressing", "a.wav", 10, 20);
    EXPECT_TRUE(p.mem.rows.empty());
    // Back in the foreground (fg), the next change is drawn.
    p.mem.foreground = true;
    // The same call as the last one made in the background: a row that was not drawn still counts
    // as the latest, so this one is no change.
    showProgress("Compressing", "a.wav", 10, 20);
    EXPECT_TRUE(p.mem.rows.empty()) << "nothing changed";
    showProgress("Compressing", "a.wav", 15, 20);
    ASSERT_EQ(p.mem.rows.size(), 1u);
    // Moved to the background again (^Z, bg): the row stays unclaimed, and the finished
    // line does not try to clear it.
    p.mem.foreground = false;
    showProgress("Compressed ", "a.wav", 1, 1);
    // In the foreground the finished line would have added an empty row here.
    EXPECT_EQ(p.mem.rows.size(), 1u);
    EXPECT_EQ(p.mem.out, padded("Compressed  - a.wav"));
}

TEST_F(ShowProgress, ResizedTerminalIsFittedAtTheNextChange) {
    ProgressDisplay display(false);
    showProgress("Compressing", "a.wav", 1, 20);
    // The resize draws nothing by itself; the width is taken anew when the next row is due.
    p.mem.columns = 40;
    showProgress("Compressing", "a.wav", 2, 20);
    ASSERT_EQ(p.mem.rows.size(), 2u);
    EXPECT_EQ(p.mem.rows[0].size(), 78u);
    EXPECT_EQ(p.mem.rows[1], progressRow("Compressing", "a.wav", 2, 20, false, 40));
    EXPECT_LE(p.mem.rows[1].size(), 39u);
}

TEST_F(ShowProgress, Utf8DisplayGetsUnicodeBlocks) {
    ProgressDisplay display(true);
    showProgress("Compressing", "a.wav", 3, 20);
    ASSERT_EQ(p.mem.rows.size(), 1u);
    EXPECT_EQ(p.mem.rows[0], progressRow("Compressing", "a.wav", 3, 20, true, 80));
    // Spelled out as well, so that the check does not rest on progressRow alone: 3 of 20 is one
    // whole cell and a half.
    EXPECT_NE(p.mem.rows[0].find(">\u2588\u258C        <  15%"), std::string::npos);
}

TEST_F(ShowProgress, WithoutTerminalOnlyTheFinishedLineAppears) {
    ProgressDisplay display(false);
    // Set after the display is made, so the test also requires that the terminal is looked at when
    // a row is due, not once at the start.
    p.mem.terminal = false;
    showProgress("Decompressing", "a.wav", 0, 20);
    EXPECT_EQ(p.mem.out, "");
    showProgress("Decompressed ", "a.wav", 1, 1);
    EXPECT_EQ(p.mem.out, padded("Decompressed  - a.wav"));
    EXPECT_TRUE(p.mem.rows.empty());
}

// No ProgressDisplay exists here though the terminal is there: running rows need one, the finished
// line does not.
TEST_F(ShowProgress, OutsideACommandOnlyTheFinishedLineAppears) {
    showProgress("Decompressing", "a.wav", 0, 20);
    showProgress("Decompressed ", "a.wav", 1, 1);
    EXPECT_TRUE(p.mem.rows.empty());
    EXPECT_EQ(p.mem.out, padded("Decompressed  - a.wav"));
}

TEST(ProgressSettings, Utf8ComesFromTheLocalesCharacterSet) {
    ScopedMemoryPlatform p;  // which the settings ask for the CPUs
    // setlocale returns null and changes nothing where the locale is not installed; stopping here
    // keeps that from looking like a wrong setting.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    EXPECT_TRUE(readSettings().utf8);
    // The locale belongs to the whole process, so ending on "C" also puts back what a program
    // starts with for the tests that run after this one.
    std::setlocale(LC_CTYPE, "C");
    EXPECT_FALSE(readSettings().utf8);
}

}  // namespace
}  // namespace zolu::testing
