// The command line: too few, too many and unknown arguments, the names of the files a
// command reads and writes, and what it prints when it succeeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

TEST_F(Cli, TooFewArgumentsPrintUsageAndFail) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"c"}, {"--helps"}}) {
        RunResult r = zolu(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, kBanner + kUsage);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(files().empty());
}

// Nothing was done, so nothing may look done: `zolu -d x.zol && rm x.zol` keeps x.zol.
TEST_F(Cli, UnknownCommandLettersFailWithoutTouchingFiles) {
    put("song.wav", kEmptyWav);
    for (const char* letter : {"x", "C", "E", "", "d", "-d"}) {
        RunResult r = zolu({letter, "song.wav"});
        EXPECT_EQ(r.status, 255) << letter;
        EXPECT_EQ(r.out, kBanner + "Unknown command.\n") << letter;
    }
    EXPECT_EQ(files(), std::vector<std::string>{"song.wav"});
}

TEST_F(Cli, HelpAndVersionSucceed) {
    RunResult r = zolu({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "zolu 1.1.0 (containers of version 1.01)\n");
    r = zolu({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with(kBanner + "ZOLU c|e source [destination]\n")) << r.out;
    for (const char* said : {"  t container...", "ZOLU_THREADS", "ZOLU_EFFORT", "ZOLU_VERIFY",
                             "ZOLU_KEEP_DAMAGED", "Exit status: 0 when the whole job was done"}) {
        EXPECT_NE(r.out.find(said), std::string::npos) << said;
    }
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(files().empty());
}

TEST_F(Cli, OnlyTheFirstCharacterOfTheCommandCounts) {
    put("song.wav", kEmptyWav);
    EXPECT_EQ(zolu({"compress", "song.wav"}).status, 0);
    EXPECT_TRUE(fileExists(dir / "song.zol"));
    EXPECT_EQ(zolu({"expand", "song.zol", "back.wav"}).status, 0);
    EXPECT_EQ(get("back.wav"), kEmptyWav);
}

TEST_F(Cli, MoreFileNamesThanTheCommandTakesAreRefused) {
    // What a shell makes of `zolu c *.wav`: taking the second name as the destination
    // would replace b.wav with a's container.
    put("a.wav", kEmptyWav);
    put("b.wav", kEmptyWav + "b");
    put("c.wav", kEmptyWav + "c");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"c", "a.wav", "b.wav", "c.wav"}, {"e", "a.wav", "b.wav", "c.wav"}}) {
        RunResult r = zolu(args);
        EXPECT_EQ(r.status, 255) << args[0];
        EXPECT_EQ(r.out, kBanner + kUsage) << args[0];
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
    EXPECT_EQ(get("b.wav"), kEmptyWav + "b");
}

struct NamingCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;     // the file the command reads
    std::string expected;  // the file it writes
};

class CliNaming : public Cli, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(CliNaming, WritesTheNamedFile) {
    const NamingCase& c = GetParam();
    std::filesystem::create_directories(dir / "dir");
    std::filesystem::create_directories(dir / "dir.v1");
    bool expanding = c.args[0] == "e";
    if (expanding) {
        put("seed.wav", kEmptyWav);
        ASSERT_EQ(zolu({"c", "seed.wav", c.input}).status, 0);
    } else {
        put(c.input, kEmptyWav);
    }
    RunResult r = zolu(c.args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string written = get(c.expected);
    if (expanding) {
        EXPECT_EQ(written, kEmptyWav);
    } else {
        EXPECT_EQ(written.substr(0, 4), "ZOL1");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, CliNaming,
    ::testing::Values(
        NamingCase{"SourceGivesZolInCurrentDirectory", {"c", "song.wav"}, "song.wav", "song.zol"},
        NamingCase{"BackslashIsADirectory", {"c", "dir\\song.wav"}, "dir/song.wav", "song.zol"},
        NamingCase{"DirectoryIsDropped", {"c", "dir/song.wav"}, "dir/song.wav", "song.zol"},
        NamingCase{"LastDotCuts", {"c", "a.b.wav"}, "a.b.wav", "a.b.zol"},
        NamingCase{"DestinationTakenAsIs", {"c", "a.b.wav", "out"}, "a.b.wav", "out"},
        NamingCase{"DestinationBackslash", {"c", "song.wav", "dir\\x.zz"}, "song.wav", "dir/x.zz"},
        // A colon is part of a name; only a drive letter before one at the start goes.
        NamingCase{"ColonsInTheName",
                   {"c", "dir/2024-01-01T10:00:00.wav"},
                   "dir/2024-01-01T10:00:00.wav",
                   "2024-01-01T10:00:00.zol"},
        NamingCase{"DrivePrefixIsDropped", {"c", "C:song.wav"}, "C:song.wav", "song.zol"},
        NamingCase{
            "DriveLikeNameInADirectory", {"c", "dir/C:song.wav"}, "dir/C:song.wav", "C:song.zol"},
        NamingCase{"LongerPrefixIsNoDrive", {"c", "take:two.wav"}, "take:two.wav", "take:two.zol"},
        NamingCase{"ExpandKeepsColons", {"e", "dir/t10:00"}, "dir/t10:00.zol", "t10:00.wav"},
        NamingCase{"ExpandAddsZol", {"e", "song"}, "song.zol", "song.wav"},
        // What `c s.wav backup` wrote: read as it is when backup.zol does not exist.
        NamingCase{"ExpandContainerWithoutExtension", {"e", "backup"}, "backup", "backup.wav"},
        NamingCase{"ExpandDotInDirectoryOnly", {"e", "dir.v1/song"}, "dir.v1/song.zol", "song.wav"},
        NamingCase{
            "ExpandBackslashDirectory", {"e", "dir.v1\\song"}, "dir.v1/song.zol", "song.wav"},
        NamingCase{"ExpandKeepsExtension", {"e", "song.zol", "x.raw"}, "song.zol", "x.raw"},
        NamingCase{"ExpandOtherExtension", {"e", "take.two"}, "take.two", "take.wav"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Cli, ExpandPrefersTheNameWithZolAdded) {
    put("a.wav", kEmptyWav);
    put("b.wav", riff(chunk("data", "")));
    ASSERT_EQ(zolu({"c", "a.wav", "backup"}).status, 0);
    ASSERT_EQ(zolu({"c", "b.wav", "backup.zol"}).status, 0);
    ASSERT_EQ(zolu({"e", "backup", "out.wav"}).status, 0);
    EXPECT_EQ(get("out.wav"), riff(chunk("data", "")));
}

TEST_F(Cli, TheLongestFileNameHasATemporaryName) {
    const std::string longest(255 - 4, 'n');
    put(longest + ".wav", kEmptyWav);
    RunResult c = zolu({"c", longest + ".wav"});
    ASSERT_EQ(c.status, 0) << c.out;
    RunResult e = zolu({"e", longest + ".zol", longest + ".out"});
    ASSERT_EQ(e.status, 0) << e.out;
    EXPECT_EQ(get(longest + ".out"), kEmptyWav);
}

TEST_F(Cli, NamesLongerThanAnyBufferWork) {
    // Two deep directories and a long file name: well over 255 characters in all.
    std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e');
    std::filesystem::create_directories(dir / deep);
    std::string stem(200, 's');
    put(deep + "/" + stem + ".wav", kEmptyWav);
    ASSERT_EQ(zolu({"c", deep + "/" + stem + ".wav"}).status, 0);
    ASSERT_TRUE(fileExists(dir / (stem + ".zol")));
    RunResult r = zolu({"e", stem + ".zol", deep + "/" + stem + ".out"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(get(deep + "/" + stem + ".out"), kEmptyWav);
    // The finished line shows the name by its last 57 characters after "...", as the
    // running row does, padded to 78.
    const std::string name = deep + "/" + stem + ".out";
    EXPECT_NE(r.out.find("Decompressed  - ..." + name.substr(name.size() - 57) + "  \n"),
              std::string::npos)
        << r.out;
}

TEST_F(Cli, CompressPrintsFormatAndStatistics) {
    put("song.wav", kEmptyWav);
    RunResult r = zolu({"c", "song.wav"});
    ASSERT_EQ(r.status, 0);
    std::string finished = "Compressed  - song.wav";
    finished.resize(78, ' ');
    // An empty data chunk has no ratio and shows 0.000; 12 bytes of words are the
    // length word, the coder's closing word and the end word.
    EXPECT_EQ(r.out, kBanner + "Sampling rate: 44100,  Sample size: 16, Stereo.\n" + finished +
                         "\n\n\n0 -> 12 = 0.000bps\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, ExpandPrintsFormatAndNoStatistics) {
    put("song.wav", riff(chunk("data", "")));
    ASSERT_EQ(zolu({"c", "song.wav"}).status, 0);
    RunResult r = zolu({"e", "song.zol", "back.wav"});
    ASSERT_EQ(r.status, 0);
    std::string finished = "Decompressed  - back.wav";
    finished.resize(78, ' ');
    // Without a fmt chunk the defaults hold.
    EXPECT_EQ(r.out, kBanner + "Sampling rate: 22050,  Sample size: 16, Mono.\n" + finished + "\n");
}

}  // namespace
}  // namespace zolu::testing
