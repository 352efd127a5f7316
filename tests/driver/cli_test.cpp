// The command line as a user meets it: the built program run in a scratch
// directory, judged by its exit status, its output and the files it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.h"

namespace zolu::testing {
namespace {

const std::string kBanner =
    "Standalone BRAXO v2.00 audio compressor (v1.01).\n"
    "Lossless compression of PCM WAV files, byte for byte.\n\n";

// A WAV whose data chunk is empty: it round-trips whatever the codec does.
const std::string kEmptyWav = riff(fmtChunk(2, 44100, 16) + chunk("data", ""));

// GoogleTest builds a new fixture object for each test, so each one gets its own dir, and nothing
// left by one test can show up in the listing of another.
class Cli : public ::testing::Test {
  protected:
    // Puts the program's path in front of args as argv[0] and runs it in dir, so names in args
    // mean the same files as names given to put() and get(). The status is what a parent process
    // sees, the low eight bits of the exit code: -1 arrives as 255, -2 as 254 and -5 as 251. A
    // fileSizeLimit of 0 is the ordinary run; the failed-write tests pass a number of bytes.
    RunResult zolu(const std::vector<std::string>& args, std::uint64_t fileSizeLimit = 0) {
        std::vector<std::string> argv = {zoluBinary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, RunOptions{dir.path(), fileSizeLimit});
    }
    void put(const std::string& name, std::string_view bytes) { writeFile(dir / name, bytes); }
    std::string get(const std::string& name) { return readFile(dir / name); }
    // Tests compare this with lists written in sorted order. Hidden names have to be included,
    // because a temporary file left behind has a name that starts with a dot.
    std::vector<std::string> files() { return listDir(dir.path()); }

    TempDir dir;
};

TEST_F(Cli, TooFewArgumentsPrintUsageAndFail) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"c"}}) {
        RunResult r = zolu(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, kBanner + "ZOLU c|e source [destination]\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(files().empty());
}

TEST_F(Cli, UnknownCommandLettersSucceedWithoutTouchingFiles) {
    put("song.wav", kEmptyWav);
    // Command letters are case sensitive, so C and E are unknown, and so is an empty argument. The
    // number of arguments is right here, so the answer is this one line with status 0, not the
    // usage text with 255.
    for (const char* letter : {"x", "C", "E", "", "d"}) {
        RunResult r = zolu({letter, "song.wav"});
        EXPECT_EQ(r.status, 0) << letter;
        EXPECT_EQ(r.out, kBanner + "Unknown command.\n") << letter;
    }
    EXPECT_EQ(files(), std::vector<std::string>{"song.wav"});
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
    // The extra byte gives the three files different contents, so b.wav overwritten by another of
    // them or by a container would be noticed at the end.
    put("b.wav", kEmptyWav + "b");
    put("c.wav", kEmptyWav + "c");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"c", "a.wav", "b.wav", "c.wav"}, {"e", "a.wav", "b.wav", "c.wav"}}) {
        RunResult r = zolu(args);
        EXPECT_EQ(r.status, 255) << args[0];
        EXPECT_EQ(r.out, kBanner + "ZOLU c|e source [destination]\n") << args[0];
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
    // The directories have to exist beforehand, since the program does not create one for its
    // output. The dot in dir.v1 must not be taken for the start of a file extension.
    std::filesystem::create_directories(dir / "dir");
    std::filesystem::create_directories(dir / "dir.v1");
    bool expanding = c.args[0] == "e";
    // An expansion needs a container as its input, so one is compressed from seed.wav straight to
    // c.input. That relies on c taking an explicit destination as it stands, even a name without
    // .zol such as backup.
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
    // This WAV has no fmt chunk and the other has one, so the bytes of out.wav tell which
    // container was read. Both backup and backup.zol exist here, and the name with the extension
    // added must win.
    put("b.wav", riff(chunk("data", "")));
    ASSERT_EQ(zolu({"c", "a.wav", "backup"}).status, 0);
    ASSERT_EQ(zolu({"c", "b.wav", "backup.zol"}).status, 0);
    ASSERT_EQ(zolu({"e", "backup", "out.wav"}).status, 0);
    EXPECT_EQ(get("out.wav"), riff(chunk("data", "")));
}

TEST_F(Cli, TheLongestFileNameHasATemporaryName) {
    // 251 letters and a four-character extension make 255, the longest component that common Linux
    // file systems take. A temporary name that merely added characters to the output name would be
    // too long, so the program has to make a shorter one.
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
    // Two directories of 120 with a slash between them, another slash, this stem and the extension
    // make a path of 446 characters, while the longest single component has 204. The total length
    // is what is tested, not the limit on one component.
    std::string stem(200, 's');
    put(deep + "/" + stem + ".wav", kEmptyWav);
    ASSERT_EQ(zolu({"c", deep + "/" + stem + ".wav"}).status, 0);
    ASSERT_TRUE(fileExists(dir / (stem + ".zol")));
    RunResult r = zolu({"e", stem + ".zol", deep + "/" + stem + ".out"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(get(deep + "/" + stem + ".out"), kEmptyWav);
    // The progress line shows the first 60 characters of the name, padded to 78.
    EXPECT_NE(r.out.find("Decompressed  - " + deep.substr(0, 60) + "  \n"), std::string::npos);
}

TEST_F(Cli, CompressPrintsFormatAndStatistics) {
    put("song.wav", kEmptyWav);
    RunResult r = zolu({"c", "song.wav"});
    ASSERT_EQ(r.status, 0);
    // The finished line is padded with blanks to 78 characters: this text has 22, so 56 blanks
    // follow before the line break.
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

struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;  // present before the run
    int status;
    std::string out;  // after the banner
    // Compared in full. In this table just the text about a file that is not a wave file goes
    // here, without a line break at its end; the other messages go to standard output.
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
    // The rows are not in name order, x.zol standing before out.wav, but files() is compared as a
    // list, so the names are sorted first.
    std::sort(before.begin(), before.end());
    RunResult r = zolu(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, kBanner + c.out);
    EXPECT_EQ(r.err, c.err);
    // No container, no output, no temporary file; what was there is unchanged.
    EXPECT_EQ(files(), before);
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(get(name), bytes) << name;
}

const std::string kOldContainer = "an older container that must survive";
// A container cut off right behind its header copy: 4 bytes of magic and the 44 of the empty WAV,
// with no rest length or payload. It has to be defined after kEmptyWav, because such strings are
// initialised in their order of definition within a source file.
const std::string kContainerHead = "ZOL1" + kEmptyWav;

// Numbered errors end with their negated number, so ERROR 002 gives 254, while the other failures
// here give 255. Some rows also show the order of the work. 30 of the 48 bytes of kContainerHead
// end inside the header copy, so the next volume x.q01 is wanted before a format line can be
// printed. With the whole head and two of the four rest-length bytes, the format line comes first.
// In the last row the missing directory is reported although the container has no payload, so that
// error comes before the one about the next volume.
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
    std::string out;  // after the banner
};

class CliRefusal : public Cli, public ::testing::WithParamInterface<RefusalCase> {
  protected:
    void SetUp() override {
        put("a.wav", kEmptyWav);
        // Has to run before x.wav is written, which is a copy of the container made here. If this
        // assertion fails, GoogleTest skips the test body.
        ASSERT_EQ(zolu({"c", "a.wav"}).status, 0);
        put("w.zol", kEmptyWav);     // a WAV under a container's name
        put("x.wav", get("a.zol"));  // a container under a WAV's name
        std::filesystem::create_directory(dir / "dir");
        // A hard link gives the data of a.wav a second, equal name. Nothing in the path shows
        // this, so the program has to compare the identity of the files.
        std::filesystem::create_hard_link(dir / "a.wav", dir / "hard.zol");
        std::filesystem::create_symlink("a.wav", dir / "soft.zol");
        std::filesystem::create_symlink("a.zol", dir / "soft.wav");
    }
    // Pairs the names in the scratch directory with their contents, then adds the entries of dir
    // by name with empty contents. The second part catches a file left inside dir when dir itself
    // was given as the output.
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
// 2040 times ./ makes 4080 characters that stay in the same directory, and 30 more make 4110. The
// Linux path limit of 4096 bytes lies between the two, so the whole name is too long although its
// last component is short.
std::string longPath() {
    std::string name;
    for (int i = 0; i < 2040; ++i) name += "./";
    return name + std::string(30, 'p');
}

// Default names can collide as well as given ones: c w.zol would write w.zol, and e x.wav would
// write x.wav. In ExpandExtendedName the argument a equals the output a.zol only once .zol is
// added, so the comparison has to use the name that is opened. In the link rows the names differ
// but the files do not.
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
    // The 20000 bytes of LIST are copied into the container uncompressed, so the limit of 4096 is
    // reached while the header is still being written.
    RunResult r = zolu({"c", "big.wav"}, 4096);
    EXPECT_EQ(r.status, 251);
    // The temporary name has a random part, so it is masked in the output and in the expected text
    // before the two are compared.
    EXPECT_NE(masked(r.out).find("\nERROR 005: Unable to write to file '" +
                                 maskedTemporary("big.zol") + "'.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(get("big.zol"), kOldContainer);
    EXPECT_EQ(files(), (std::vector<std::string>{"big.wav", "big.zol"}));
}

TEST_F(Cli, FailedWriteOfTheExpandedFileKeepsTheOldOne) {
    put("big.wav",
        riff(fmtChunk(1, 8000, 8) + chunk("LIST", std::string(100000, 'x')) + chunk("data", "")));
    // Compressed without a limit, because the container also holds the 100000 bytes of LIST and
    // would itself fail at 50000.
    ASSERT_EQ(zolu({"c", "big.wav", "big.zol"}).status, 0);
    put("big.wav", "older output");
    RunResult r = zolu({"e", "big.zol"}, 50000);
    EXPECT_EQ(r.status, 251);
    EXPECT_NE(masked(r.out).find("\nERROR 005: Unable to write to file '" +
                                 maskedTemporary("big.wav") + "'.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(get("big.wav"), "older output");
    EXPECT_EQ(files(), (std::vector<std::string>{"big.wav", "big.zol"}));
}

// The modification time of a real file, to the nanosecond.
timespec modified(const std::string& path) {
    // The word struct is needed: the function stat hides the type of the same name.
    struct stat st {};
    // An ASSERT cannot be used in a function that returns a value. If the call fails, the zeroed
    // st gives a time of 0, which the comparisons in the test reject as well.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

void setModified(const std::string& path, std::int64_t seconds, long nanoseconds) {
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST_F(Cli, EachOutputTakesItsSourcesModificationTime) {
    put("a.wav", kEmptyWav);
    // Far in the past, so a file stamped with the current time cannot match, and with a fraction
    // that shows whether nanoseconds are carried over. The file system has to store them for this
    // test to pass.
    setModified(dir / "a.wav", 981173106, 123456789);  // 2001-02-03
    ASSERT_EQ(zolu({"c", "a.wav"}).status, 0);
    EXPECT_EQ(modified(dir / "a.zol").tv_sec, 981173106);
    EXPECT_EQ(modified(dir / "a.zol").tv_nsec, 123456789);
    ASSERT_EQ(zolu({"e", "a.zol", "back.wav"}).status, 0);
    EXPECT_EQ(modified(dir / "back.wav").tv_sec, 981173106) << "c then e gives the time back";
    EXPECT_EQ(modified(dir / "back.wav").tv_nsec, 123456789);
    // The container's own time, not the one it was made with, goes to the WAV.
    setModified(dir / "a.zol", 1234567890, 0);
    ASSERT_EQ(zolu({"e", "a.zol", "back.wav"}).status, 0);
    EXPECT_EQ(modified(dir / "back.wav").tv_sec, 1234567890);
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
    // The rows depend on their order: the second expands the container that the first one wrote,
    // and the third fails while both earlier results are still in the directory.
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
        // Kept apart from dir, so the captured error text does not appear in files().
        TempDir capture;
        const int pid = startProgram(argv, RunOptions{dir.path()}, "/dev/full", capture / "err");
        // Lost output turns what would have been 0 into 251, the low eight bits of -5. The run
        // with the missing source keeps its 255, although its own message is lost too.
        EXPECT_EQ(waitProgram(pid), row.status);
        EXPECT_EQ(readFile(capture / "err"),
                  "ERROR 005: Unable to write to file 'standard output'.\n");
        EXPECT_EQ(files(), row.files);
    }
    EXPECT_EQ(get("back.wav"), kEmptyWav);
}

TEST_F(Cli, ExistingFilesAreReplacedOnSuccess) {
    put("song.wav", kEmptyWav);
    put("song.zol", kOldContainer);
    ASSERT_EQ(zolu({"c", "song.wav"}).status, 0);
    EXPECT_EQ(get("song.zol").substr(0, 4), "ZOL1");
    put("song.wav", "older output");
    ASSERT_EQ(zolu({"e", "song.zol"}).status, 0);
    EXPECT_EQ(get("song.wav"), kEmptyWav);
    EXPECT_EQ(files(), (std::vector<std::string>{"song.wav", "song.zol"}));
}

TEST_F(Cli, TemporaryFileOfAnotherCompressionIsLeftAlone) {
    put("song.wav", kEmptyWav);
    // This has the form of a temporary name for song.zol: a dot, the output name and a suffix. A
    // run must not take such a file for its own leftover and remove it.
    put(".song.zol.zolu-AbCd12", "somebody else's work");
    ASSERT_EQ(zolu({"c", "song.wav"}).status, 0);
    EXPECT_EQ(get(".song.zol.zolu-AbCd12"), "somebody else's work");
    EXPECT_EQ(files(), (std::vector<std::string>{".song.zol.zolu-AbCd12", "song.wav", "song.zol"}));
}

TEST_F(Cli, NamesPlantedInASharedDirectoryCannotBlockEitherCommand) {
    // Another user of the directory takes every name a fixed scheme would try.
    put("~Temp.tmp", "planted");
    // 999 numbered names and the one without a number make 1000 planted files. With song.wav,
    // song.zol and back.wav the final count is 1003, which also rules out a leftover temporary
    // file.
    for (int n = 1; n < 1000; ++n) put("~Temp-" + std::to_string(n) + ".tmp", "planted");
    put("song.wav", kEmptyWav);
    RunResult c = zolu({"c", "song.wav"});
    ASSERT_EQ(c.status, 0) << c.out;
    RunResult e = zolu({"e", "song.zol", "back.wav"});
    ASSERT_EQ(e.status, 0) << e.out;
    EXPECT_EQ(get("back.wav"), kEmptyWav);
    EXPECT_EQ(files().size(), 1003u);
}

TEST_F(Cli, TwoCompressionsAtOnceInOneDirectory) {
    // Large header chunks keep both runs busy long enough to overlap.
    std::string a =
        riff(fmtChunk(1, 8000, 8) + chunk("LIST", std::string(3000000, 'a')) + chunk("data", ""));
    std::string b =
        riff(fmtChunk(1, 8000, 8) + chunk("LIST", std::string(3000000, 'b')) + chunk("data", ""));
    put("a.wav", a);
    put("b.wav", b);
    TempDir capture;
    RunOptions options{dir.path(), 0};
    // Both programs are started before either is waited for. Waiting in between would run them one
    // after the other, and they would not share the directory at all.
    int pa = startProgram({zoluBinary(), "c", "a.wav"}, options, capture / "ao", capture / "ae");
    int pb = startProgram({zoluBinary(), "c", "b.wav"}, options, capture / "bo", capture / "be");
    EXPECT_EQ(waitProgram(pa), 0);
    EXPECT_EQ(waitProgram(pb), 0);
    // The data chunk is empty, so the whole WAV is header and stands uncompressed behind the 4
    // magic bytes. A container mixed from both runs would show letters of the other input.
    EXPECT_EQ(get("a.zol").substr(4, a.size()), a);
    EXPECT_EQ(get("b.zol").substr(4, b.size()), b);
    EXPECT_EQ(files(), (std::vector<std::string>{"a.wav", "a.zol", "b.wav", "b.zol"}));
}

}  // namespace
}  // namespace zolu::testing
