// Commands of the command line that fail or are refused: the message and status they end
// with, and every file as it was before, an older output under the name included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli_fixture.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

// Runs the built program on commands that must fail and checks the exit status, what was printed
// and what is left in the directory. FailureCase rows carry their own starting files and are
// compared with both output streams in full. RefusalCase rows all start from the directory that
// CliRefusal prepares, expect status 255, and compare a snapshot taken before the run with one
// taken after. The separate tests at the end cover failures that come from outside the command
// line: a limit on file size that cuts a write short, and a standard output that takes no bytes.
struct FailureCase {
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique there and hold only letters, digits and underscores, or GoogleTest rejects
    // the suite.
    const char* name;
    std::vector<std::string> args;
    // Names must be distinct and directly in the scratch directory: a repeated name would stand
    // twice in the expected listing but once on disk.
    std::vector<std::pair<std::string, std::string>> files;  // present before the run
    int status;
    std::string out;  // after the banner
    // The whole of standard error, not a part of it: "Not a wave file!" has no newline at its end,
    // and an empty string demands that nothing was written there.
    std::string err;
};

class CliFailure : public Cli, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailure, EndsWithMessageAndLeavesFilesAlone) {
    const FailureCase& c = GetParam();
    std::vector<std::string> before;
    for (const auto& [name, bytes] : c.files) {
        put(name, bytes);
        before.push_back(name);
    }
    // Rows list files in the order that reads best, such as x.wav before old.zol, while the
    // comparison with files() goes element by element, so the expected names must be in sorted
    // order.
    std::sort(before.begin(), before.end());
    RunResult r = zolu(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, kBanner + c.out);
    EXPECT_EQ(r.err, c.err);
    // No container, no output, no temporary file; what was there is unchanged.
    EXPECT_EQ(files(), before);
    // The listing compares names only; an output overwritten in place would pass it, so the bytes
    // are compared as well.
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(get(name), bytes) << name;
}

// The shortest start of a container used here: four bytes of magic, then the WAV header copy. Rows
// cut it or add to it to choose where reading stops; substr(0, 30), for example, leaves the magic
// and 26 bytes of the WAV.
const std::string kContainerHead = "ZOL1" + kEmptyWav;

// Rows with an "older output" or kOldContainer entry place it under the name the command would
// write, given or derived: `e x.zol` aims at x.wav, so LowerCaseMagic puts the old file there. The
// two truncated containers differ in how far they get: ContainerEndsInHeader stops before the
// format line is printed, ContainerEndsInPayload after it, and both then fail on the next volume's
// name, x.q01.
INSTANTIATE_TEST_SUITE_P(
    Failures, CliFailure,
    ::testing::Values(
        FailureCase{"MissingInput",
                    {"c", "nothere.wav"},
                    {},
                    255,
                    "ERROR: Unable to open input file nothere.wav.\n",
                    ""},
        FailureCase{"NotRiff",
                    {"c", "x.wav"},
                    {{"x.wav", "RIFX" + kEmptyWav.substr(4)}},
                    255,
                    "",
                    "Not a wave file!"},
        FailureCase{"EmptyFile", {"c", "x.wav"}, {{"x.wav", ""}}, 255, "", "Not a wave file!"},
        FailureCase{"EndsInRiffHeader",
                    {"c", "x.wav"},
                    {{"x.wav", "RIFF\x04"}},
                    255,
                    "ERROR: File x.wav ends before its data chunk.\n",
                    ""},
        FailureCase{"EndsInChunkBody",
                    {"c", "x.wav"},
                    {{"x.wav", riff(fmtChunk(1, 8000, 8) + chunk("LIST", "abc", 100))}},
                    255,
                    "ERROR: File x.wav ends before its data chunk.\n",
                    ""},
        FailureCase{
            "EndsInsideDataHeader",
            {"c", "x.wav", "old.zol"},
            {{"x.wav", riff(fmtChunk(1, 8000, 8) + "data\x01")}, {"old.zol", kOldContainer}},
            255,
            "ERROR: File x.wav ends before its data chunk.\n",
            ""},
        FailureCase{"ThreeChannels",
                    {"c", "x.wav", "old.zol"},
                    {{"x.wav", riff(fmtChunk(3, 8000, 16) + chunk("data", "abcdef"))},
                     {"old.zol", kOldContainer}},
                    255,
                    "ERROR: File x.wav has 3 channels; only mono and stereo can be coded.\n",
                    ""},
        FailureCase{"NoChannel",
                    {"c", "x.wav"},
                    {{"x.wav", riff(fmtChunk(0, 8000, 16) + chunk("data", ""))}},
                    255,
                    "ERROR: File x.wav has 0 channels; only mono and stereo can be coded.\n",
                    ""},
        FailureCase{"MissingContainer",
                    {"e", "missing"},
                    {},
                    254,
                    "\nERROR 002: Unable to open file named 'missing.zol'.\n",
                    ""},
        FailureCase{"NameAsGivenIsNoContainer",
                    {"e", "notes"},
                    {{"notes", "ZO and then some text"}},
                    254,
                    "\nERROR 002: Unable to open file named 'notes.zol'.\n",
                    ""},
        FailureCase{"LowerCaseMagic",
                    {"e", "x.zol"},
                    {{"x.zol", "zol1" + kEmptyWav}, {"x.wav", "older output"}},
                    255,
                    "This file is not an braxo audio format file.\n",
                    ""},
        FailureCase{"VersionTwo",
                    {"e", "x.zol"},
                    {{"x.zol", "ZOL2" + kEmptyWav}},
                    255,
                    "Cannot read file. Requires version 1.02.\n",
                    ""},
        FailureCase{"VersionByteFF",
                    {"e", "x.zol"},
                    {{"x.zol", "ZOL\xFF" + kEmptyWav}},
                    255,
                    "Cannot read file. Requires version 1.07.\n",
                    ""},
        FailureCase{"ContainerCopyNotRiff",
                    {"e", "x.zol", "out.wav"},
                    {{"x.zol", "ZOL1RIFX" + kEmptyWav.substr(4) + std::string(12, '\0')},
                     {"out.wav", "older output"}},
                    255,
                    "",
                    "Not a wave file!"},
        FailureCase{"ContainerWithThreeChannels",
                    {"e", "x.zol", "out.wav"},
                    {{"x.zol", "ZOL1" + riff(fmtChunk(3, 8000, 16) + chunk("data", "")) +
                                   std::string(12, '\0')},
                     {"out.wav", "older output"}},
                    255,
                    "ERROR: File x.zol has 3 channels; only mono and stereo can be coded.\n",
                    ""},
        // Without a terminal nobody can bring the next volume: it is not asked for.
        FailureCase{"ContainerEndsInHeader",
                    {"e", "x.zol", "out.wav"},
                    {{"x.zol", kContainerHead.substr(0, 30)}, {"out.wav", "older output"}},
                    254,
                    "\nERROR 002: Unable to open file named 'x.q01'.\n",
                    ""},
        FailureCase{"ContainerEndsInPayload",
                    {"e", "x.zol", "out.wav"},
                    {{"x.zol", kContainerHead + std::string(2, '\0')}, {"out.wav", "older output"}},
                    254,
                    "Sampling rate: 44100,  Sample size: 16, Stereo.\n"
                    "\nERROR 002: Unable to open file named 'x.q01'.\n",
                    ""},
        FailureCase{"NoDirectoryForTheOutput",
                    {"e", "x.zol", "gone/x.wav"},
                    {{"x.zol", kContainerHead}},
                    255,
                    "ERROR: Unable to create a file in directory gone/ for gone/x.wav.\n",
                    ""}),
    [](const auto& p) { return std::string(p.param.name); });

// Destinations a command must not write or could not finish: refused before the
// format line, that is before any coding, and with every file as it was.
struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    // Standard output only; the refusal test does not compare standard error.
    std::string out;  // after the banner
};

class CliRefusal : public Cli, public ::testing::WithParamInterface<RefusalCase> {
  protected:
    // Order matters: a.zol exists only after the compression, and x.wav is a copy of it. If that
    // compression fails, the ASSERT ends SetUp and GoogleTest skips the test body, so no row runs
    // on a half-built directory.
    void SetUp() override {
        put("a.wav", kEmptyWav);
        ASSERT_EQ(zolu({"c", "a.wav"}).status, 0);
        put("w.zol", kEmptyWav);     // a WAV under a container's name
        put("x.wav", get("a.zol"));  // a container under a WAV's name
        std::filesystem::create_directory(dir / "dir");
        // A second name for the same file as a.wav, so comparing path strings cannot find the
        // clash; the symbolic links below need the same care. Their targets are relative and
        // resolve inside the scratch directory.
        std::filesystem::create_hard_link(dir / "a.wav", dir / "hard.zol");
        std::filesystem::create_symlink("a.wav", dir / "soft.zol");
        std::filesystem::create_symlink("a.zol", dir / "soft.wav");
    }
    // Pairs each name with its content. Entries inside dir get an empty content, which is enough
    // because SetUp leaves that directory empty: anything that appears there changes the list.
    std::vector<std::pair<std::string, std::string>> snapshot() {
        std::vector<std::pair<std::string, std::string>> all;
        for (const std::string& name : files()) all.emplace_back(name, get(name));
        for (const std::string& name : listDir(dir / "dir")) all.emplace_back("dir/" + name, "");
        return all;
    }
};

TEST_P(CliRefusal, RefusesBeforeAnyWork) {
    const RefusalCase& c = GetParam();
    auto before = snapshot();
    RunResult r = zolu(c.args);
    EXPECT_EQ(r.status, 255);
    // Full equality is what shows that the refusal came early: a format line printed before the
    // error would make the text differ.
    EXPECT_EQ(r.out, kBanner + c.out);
    EXPECT_EQ(snapshot(), before);
}

std::string sameFile(const std::string& output, const std::string& input) {
    return "ERROR: Output file " + output + " and input file " + input + " are the same file.\n";
}

std::string tooLong(const std::string& output) {
    return "ERROR: Output file name " + output + " is too long for its file system.\n";
}

// 300 characters in one component, and a whole name of 4110 whose directory part
// alone would still do.
const std::string kLongComponent(300, 'n');
// 2040 times "./" is 4080 characters, below Linux's path limit of 4096; the 30 letters bring it to
// 4110, above it. No component is longer than 30, so only the total length can be at fault, unlike
// kLongComponent, whose 300 characters exceed the usual 255 for one name.
std::string longPath() {
    std::string name;
    for (int i = 0; i < 2040; ++i) name += "./";
    return name + std::string(30, 'p');
}

// The message names files after extensions are settled: `e a a.zol` reads a.zol, so sameFile gets
// a.zol twice. With no destination the name is derived, and w.zol and x.wav already end in the
// extension their command would give, so the output falls on the source. Their contents are of the
// kind the command reads, so the name clash is the cause.
INSTANTIATE_TEST_SUITE_P(
    Destinations, CliRefusal,
    ::testing::Values(
        RefusalCase{"SameName", {"c", "a.wav", "a.wav"}, sameFile("a.wav", "a.wav")},
        RefusalCase{"DefaultNameIsTheSource", {"c", "w.zol"}, sameFile("w.zol", "w.zol")},
        RefusalCase{"HardLink", {"c", "a.wav", "hard.zol"}, sameFile("hard.zol", "a.wav")},
        RefusalCase{"SymbolicLink", {"c", "a.wav", "soft.zol"}, sameFile("soft.zol", "a.wav")},
        RefusalCase{"ExpandSameName", {"e", "a.zol", "a.zol"}, sameFile("a.zol", "a.zol")},
        RefusalCase{"ExpandExtendedName", {"e", "a", "a.zol"}, sameFile("a.zol", "a.zol")},
        RefusalCase{"ExpandDefaultNameIsTheSource", {"e", "x.wav"}, sameFile("x.wav", "x.wav")},
        RefusalCase{
            "ExpandSymbolicLink", {"e", "a.zol", "soft.wav"}, sameFile("soft.wav", "a.zol")},
        RefusalCase{"Directory", {"c", "a.wav", "dir"}, "ERROR: Output file dir is a directory.\n"},
        RefusalCase{"ExpandIntoDirectory",
                    {"e", "a.zol", "dir"},
                    "ERROR: Output file dir is a directory.\n"},
        RefusalCase{"LongComponent", {"c", "a.wav", kLongComponent}, tooLong(kLongComponent)},
        RefusalCase{"ExpandLongComponent", {"e", "a.zol", kLongComponent}, tooLong(kLongComponent)},
        RefusalCase{"LongPath", {"c", "a.wav", longPath()}, tooLong(longPath())}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Cli, FailedWriteOfTheContainerKeepsTheOldOne) {
    // A chunk larger than the files may grow: the stream's write fails with code 005.
    put("big.wav",
        riff(fmtChunk(1, 8000, 8) + chunk("LIST", std::string(20000, 'x')) + chunk("data", "")));
    put("big.zol", kOldContainer);
    // The LIST body of 20000 bytes goes into the container, so the write must pass 4096 bytes and
    // fail. The limit belongs to this run; put() above wrote its larger file without it.
    RunResult r = zolu({"c", "big.wav"}, 4096);
    // Status and error code add up to 256: 005 ends with 251, as 002 ends with 254 in the table
    // above.
    EXPECT_EQ(r.status, 251);
    // The failing file is the temporary one, not big.zol, which is why the old container can
    // survive. Its name varies from run to run, so both sides are compared in masked form.
    EXPECT_NE(masked(r.out).find("\nERROR 005: Unable to write to file '" +
                                 maskedTemporary("big.zol") + "'.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(get("big.zol"), kOldContainer);
    // A temporary file left behind would show up as a third name.
    EXPECT_EQ(files(), (std::vector<std::string>{"big.wav", "big.zol"}));
}

TEST_F(Cli, FailedWriteOfTheExpandedFileKeepsTheOldOne) {
    put("big.wav",
        riff(fmtChunk(1, 8000, 8) + chunk("LIST", std::string(100000, 'x')) + chunk("data", "")));
    // Made without a limit, so that the expansion below starts from a whole container.
    ASSERT_EQ(zolu({"c", "big.wav", "big.zol"}).status, 0);
    // Only now, since big.wav was the source until here; `e big.zol` will derive this very name
    // for its output.
    put("big.wav", "older output");
    // The expanded file needs more than 100000 bytes, so it hits the limit partway. The container
    // is larger than 50000 too, but it is only read.
    RunResult r = zolu({"e", "big.zol"}, 50000);
    EXPECT_EQ(r.status, 251);
    EXPECT_NE(masked(r.out).find("\nERROR 005: Unable to write to file '" +
                                 maskedTemporary("big.wav") + "'.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(get("big.wav"), "older output");
    EXPECT_EQ(files(), (std::vector<std::string>{"big.wav", "big.zol"}));
}

// Standard output on a full disk: the lines are lost, so the command does not report
// success. What it wrote stays: a complete file under its name. A command that fails
// for its own reason keeps its own status.
TEST_F(Cli, LostStandardOutputIsAFailure) {
    struct Row {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> files;  // afterwards
    };
    // The rows build on each other and must stay in this order: the first makes the song.zol that
    // the second expands, and the third expects the files of both. The third also shows that a
    // missing input keeps 255 rather than turning into 251.
    const Row rows[] = {
        {{"c", "song.wav"}, 251, {"song.wav", "song.zol"}},
        {{"e", "song.zol", "back.wav"}, 251, {"back.wav", "song.wav", "song.zol"}},
        {{"c", "missing.wav"}, 255, {"back.wav", "song.wav", "song.zol"}},
    };
    put("song.wav", kEmptyWav);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        std::vector<std::string> argv = {zoluBinary()};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        TempDir capture;
        // Started directly because zolu() offers no way to send standard output to /dev/full,
        // where each write fails for lack of space. Standard error goes to a separate directory,
        // so the capture does not appear in files().
        const int pid = startProgram(argv, RunOptions{dir.path()}, "/dev/full", capture / "err");
        // Waiting comes before reading the capture, which is complete only once the program has
        // ended.
        EXPECT_EQ(waitProgram(pid), row.status);
        EXPECT_EQ(readFile(capture / "err"),
                  "ERROR 005: Unable to write to file 'standard output'.\n");
        EXPECT_EQ(files(), row.files);
    }
    // The second row ended with 251, yet its output must be complete, not merely present.
    EXPECT_EQ(get("back.wav"), kEmptyWav);
}

}  // namespace
}  // namespace zolu::testing
