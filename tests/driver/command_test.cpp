// Both commands run in memory: the container's layout, the split of the payload,
// the console lines, and what a failure leaves behind.
#include <gtest/gtest.h>

#include "driver/commands.h"
#include "driver/container.h"
#include "driver/driver.h"
#include "driver/payload.h"
#include "driver/progress.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

const std::string kOld = "an older file that must survive";

// Runs the whole command line in this process, with argv[0] filled in, against the memory platform
// the calling test has set up. The status comes back as the program's own number, so a failed
// write is -5 here where a parent process would see 251.
int run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"zolu"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runZolu(argv);
}

// The header of such a WAV has 44 bytes: 12 of RIFF header, 24 of fmt chunk and 8 of data chunk
// header. The bytes in after follow the samples directly, without a pad byte.
std::string mono8(const std::string& samples, const std::string& after = "") {
    return riff(fmtChunk(1, 8000, 8) + chunk("data", samples) + after);
}

struct BitsCase {
    std::uint32_t value;
    std::string bytes;
};

class RestLength : public ::testing::TestWithParam<BitsCase> {};

// The value's lowest bit goes out first and fills the top bit of the first byte, so 1 becomes 80
// 00 00 00. Seen by bytes, the low byte comes first and has its bits reversed: 44 is hex 2C,
// binary 00101100, and is stored as 00110100, which is hex 34. Reading the field back must give
// the same value.
TEST_P(RestLength, GoesOutLeastSignificantBitFirst) {
    ScopedMemoryPlatform p;
    {
        ArchiveStream s;
        ASSERT_EQ(create(&s, "x.zol"), 0);
        writeRestLength(&s, GetParam().value);
        ASSERT_EQ(close(&s), 0);
    }
    EXPECT_EQ(fromBytes(p.mem.get("x.zol")), GetParam().bytes);
    ArchiveStream r;
    ASSERT_EQ(open(&r, "x.zol"), 0);
    EXPECT_EQ(readRestLength(&r), GetParam().value);
}

// Strings with zero bytes are given their length, since a plain literal would end at the first of
// them.
INSTANTIATE_TEST_SUITE_P(Container, RestLength,
                         ::testing::Values(BitsCase{1, std::string("\x80\0\0\0", 4)},
                                           BitsCase{44, std::string("\x34\0\0\0", 4)},
                                           BitsCase{1000000, std::string("\x02\x42\xF0\0", 4)},
                                           BitsCase{0x12345678, "\x1E\x6A\x2C\x48"},
                                           BitsCase{0xFFFFFFFF, "\xFF\xFF\xFF\xFF"}));

struct LayoutCase {
    const char* name;
    std::string wav;
    std::size_t headerBytes;
    std::string restField;
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, MagicHeaderCopyRestLengthAndEndWord) {
    const LayoutCase& c = GetParam();
    ScopedMemoryPlatform p;
    p.mem.put("song.wav", toBytes(c.wav));
    ASSERT_EQ(run({"c", "song.wav"}), 0) << p.mem.out;
    std::string zol = fromBytes(p.mem.get("song.zol"));
    // Magic and rest length take 8 bytes around the header copy, and at least two four-byte words
    // follow the rest length, the last being the end word of zeros. Without this lower bound the
    // substr calls below could start past the end and throw.
    ASSERT_GE(zol.size(), 8 + c.headerBytes + 8);
    EXPECT_EQ(zol.substr(0, 4), "ZOL1");
    EXPECT_EQ(zol.substr(4, c.headerBytes), c.wav.substr(0, c.headerBytes));
    EXPECT_EQ(zol.substr(4 + c.headerBytes, 4), c.restField);
    EXPECT_EQ(zol.substr(zol.size() - 4), std::string(4, '\0'));
    // Behind the rest length the container consists of whole four-byte words, even when the
    // payload is a single byte.
    EXPECT_EQ((zol.size() - (8 + c.headerBytes)) % 4, 0u);
}

// headerBytes runs from RIFF through the data chunk's own header: 12 + 8 = 20 without a fmt chunk.
// An odd chunk before the data has its pad byte counted, so LIST takes 8 + 7 + 1 = 16. restField
// is the length of what follows with its bits reversed: 4 gives hex 20, and 1 + 13 = 14, hex 0E,
// gives hex 70.
INSTANTIATE_TEST_SUITE_P(
    Container, Layout,
    ::testing::Values(
        LayoutCase{"Plain44", mono8(std::string(44, 'a')), 44, std::string("\x34\0\0\0", 4)},
        LayoutCase{"OneSample", mono8("a"), 44, std::string("\x80\0\0\0", 4)},
        LayoutCase{"NoFmt", riff(chunk("data", "abcd")), 20, std::string("\x20\0\0\0", 4)},
        LayoutCase{"ChunksBeforeData",
                   riff(chunk("LIST", "INFOabc") + '\0' + fmtChunk(1, 8000, 8) +
                        chunk("fact", "1234") + chunk("data", "a")),
                   12 + 16 + 24 + 12 + 8, std::string("\x80\0\0\0", 4)},
        LayoutCase{"ChunkAfterDataIsPayload", mono8("a", chunk("LIST", "after")), 44,
                   std::string("\x70\0\0\0", 4)}),  // 1 sample byte + 13 bytes of LIST
    [](const auto& p) { return std::string(p.param.name); });

struct PlanCase {
    const char* name;
    std::uint16_t bits;
    std::uint32_t dataSize, restLength, sampleBytes, trailing;
};

class Plan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plan, SplitsSamplesFromTrailingBytes) {
    const PlanCase& c = GetParam();
    WaveFormat f;
    f.bitsPerSample = c.bits;
    PayloadPlan plan = planPayload(f, c.dataSize, c.restLength);
    EXPECT_EQ(plan.sampleBytes, c.sampleBytes);
    EXPECT_EQ(plan.trailingBytes(), c.trailing);
}

// The declared data size is first limited to the bytes that are there, then rounded down to whole
// samples; what remains of the rest length is trailing. A size of 6001 with 6027 left gives 6000
// and 27, and 100 with 51 left gives 50 and 1. Samples of 24 bits are cut as two-byte words, so 9
// bytes give 8 and 1. The largest fields must not wrap around.
INSTANTIATE_TEST_SUITE_P(
    Payload, Plan,
    ::testing::Values(PlanCase{"Exact16", 16, 1000, 1000, 1000, 0},
                      PlanCase{"TrailingChunk", 16, 1000, 1026, 1000, 26},
                      PlanCase{"OddDataSize16", 16, 6001, 6027, 6000, 27},
                      PlanCase{"Oversize16", 16, 13000, 12000, 12000, 0},
                      PlanCase{"OversizeOddRest16", 16, 100, 51, 50, 1},
                      PlanCase{"Odd8", 8, 7, 9, 7, 2}, PlanCase{"Oversize8", 8, 70, 9, 9, 0},
                      PlanCase{"TwentyFourBitsAsWords", 24, 9, 9, 8, 1},
                      PlanCase{"Empty", 16, 0, 0, 0, 0},
                      PlanCase{"LargestFields", 16, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// The literal size rule: what the codec and the byte model code, and how many of the
// codec's bytes are the WAV's, for the sizes where it parts from the clamped rule.
struct LiteralCase {
    const char* name;
    std::uint16_t bits;
    std::uint32_t dataSize, restLength;
    std::uint32_t codedSamples, keptSampleBytes;
    std::uint64_t codedBytes;
    bool other;  // whether it parts from the clamped rule
};

class LiteralPlan : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(LiteralPlan, CodesTheDeclaredSizeAsItStands) {
    const LiteralCase& c = GetParam();
    WaveFormat f;
    f.bitsPerSample = c.bits;
    const PayloadPlan plan = planPayload(f, c.dataSize, c.restLength, SizeRule::kLiteral);
    EXPECT_EQ(plan.codedSamples, c.codedSamples);
    EXPECT_EQ(plan.keptSampleBytes, c.keptSampleBytes);
    EXPECT_EQ(plan.codedBytes, c.codedBytes);
    EXPECT_EQ(otherSizes(plan), c.other);
    // The caller sees the split as for today's containers either way.
    const PayloadPlan clamped = planPayload(f, c.dataSize, c.restLength);
    EXPECT_EQ(plan.sampleBytes, clamped.sampleBytes);
    EXPECT_EQ(plan.trailingBytes(), clamped.trailingBytes());
}

// At 16 bits an odd size is rounded up to the next word: 6001 gives 3001 words, and 6002 bytes are
// kept if that many are there. The byte model still starts from the declared size, so it codes
// 6027 - 6001 = 26 bytes. A positive size beyond the rest leaves it nothing. Sizes from 0x80000000
// up act as negative numbers: no samples are coded, and 0xFFFFFFFF, taken as -1, gives the byte
// model 5000 + 1 = 5001 bytes.
INSTANTIATE_TEST_SUITE_P(
    Payload, LiteralPlan,
    ::testing::Values(LiteralCase{"Exact16", 16, 1000, 1026, 500, 1000, 26, false},
                      LiteralCase{"Exact8", 8, 7, 9, 7, 7, 2, false},
                      // The last word takes the next byte; the byte model goes on behind it
                      // and takes one byte past the end.
                      LiteralCase{"OddDataSize16", 16, 6001, 6027, 3001, 6002, 26, true},
                      LiteralCase{"OddAtTheEnd16", 16, 6001, 6001, 3001, 6001, 0, true},
                      LiteralCase{"Oversize16", 16, 13000, 12000, 6500, 12000, 0, true},
                      LiteralCase{"OversizeOddRest16", 16, 100, 51, 50, 51, 0, true},
                      LiteralCase{"Oversize8", 8, 70, 9, 70, 9, 0, true},
                      LiteralCase{"SizeOfAPipe", 16, 0xFFFFFFFF, 5000, 0, 0, 5001, true},
                      // 2^31 past the end: no older program's container.
                      LiteralCase{"SmallestNegative", 8, 0x80000000, 10, 0, 0, 0x8000000A, false},
                      LiteralCase{"MebibytePastTheEnd", 8, 0xFFF00000, 10, 0, 0, 0x10000A, true},
                      LiteralCase{"LargestPositive", 16, 0x7FFFFFFF, 0xFFFFFFFF, 0x40000000,
                                  0x80000000, 0x80000000, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ConsoleLines, StatisticsAndSampling) {
    // The ratio is in bits per sample after compression: 600000 * 16 / 1000000 = 9.6, and 16 * 8 /
    // 3 = 42.667 where the output is larger than the input. An input of 0 bytes has no ratio and
    // must show 0.000.
    EXPECT_EQ(statisticsLine(1000000, 600000, 16), "\n\n1000000 -> 600000 = 9.600bps\n");
    EXPECT_EQ(statisticsLine(0, 12, 16), "\n\n0 -> 12 = 0.000bps\n");
    EXPECT_EQ(statisticsLine(3, 16, 8), "\n\n3 -> 16 = 42.667bps\n");
    WaveFormat f;
    EXPECT_EQ(samplingLine(f), "Sampling rate: 22050,  Sample size: 16, Mono.\n");
    f.channels = 2;
    f.sampleRate = 48000;
    f.bitsPerSample = 24;
    EXPECT_EQ(samplingLine(f), "Sampling rate: 48000,  Sample size: 24, Stereo.\n");
}

struct RefreshCase {
    const char* name;
    std::uint16_t bits;
    std::size_t dataBytes;
    std::vector<std::int64_t> compressAt, expandAt;
};

class Refresh : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(Refresh, RowsAtTheFixedByteSteps) {
    const RefreshCase& c = GetParam();
    ScopedMemoryPlatform p;
    p.mem.terminal = true;
    p.mem.put("s.wav",
              toBytes(riff(fmtChunk(1, 22050, c.bits) + chunk("data", signalBytes(c.dataBytes)))));
    ASSERT_EQ(run({"c", "s.wav"}), 0);
    std::vector<std::string> expected;
    auto total = static_cast<std::int64_t>(c.dataBytes);
    for (std::int64_t at : c.compressAt) {
        expected.push_back(progressRow("Compressing", "s.wav", at, total, false, p.mem.columns));
    }
    // A drawn row is cleared for the finished line; without one nothing is drawn.
    if (!expected.empty()) expected.emplace_back();
    EXPECT_EQ(p.mem.rows, expected);

    // Both commands add to the same list, so it is emptied before the expansion is checked.
    // Compression rows carry the input's name, expansion rows the output's.
    p.mem.rows.clear();
    ASSERT_EQ(run({"e", "s.zol", "o.wav"}), 0);
    expected.clear();
    for (std::int64_t at : c.expandAt) {
        expected.push_back(progressRow("Decompressing", "o.wav", at, total, false, p.mem.columns));
    }
    if (!expected.empty()) expected.emplace_back();
    EXPECT_EQ(p.mem.rows, expected);
}

// The steps count bytes, not samples: 8192 for compression and 16384 for expansion at both sample
// widths. 20000 bytes reach 8192 and 16384 but not 24576, and the end itself gets no row. Without
// sample bytes there is not even a row at 0.
INSTANTIATE_TEST_SUITE_P(
    Payload, Refresh,
    ::testing::Values(RefreshCase{"Bytes", 8, 20000, {0, 8192, 16384}, {0, 16384}},
                      RefreshCase{
                          "Words", 16, 40000, {0, 8192, 16384, 24576, 32768}, {0, 16384, 32768}},
                      RefreshCase{"NoSamples", 16, 0, {}, {}}),
    [](const auto& p) { return std::string(p.param.name); });

// Everything a failed compression may touch: the input, an older container and the
// directory around them.
class Cleanup : public ::testing::Test {
  protected:
    void SetUp() override {
        p.mem.put("song.wav", toBytes(mono8(signalBytes(100000))));
        p.mem.put("song.zol", toBytes(olderFile("song.zol")));
    }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& [name, bytes] : p.mem.files) n.push_back(name);
        return n;
    }
    ScopedMemoryPlatform p;
};

TEST_F(Cleanup, DiskThatRefusesWritesLeavesNoTrace) {
    p.mem.failWrites = true;
    EXPECT_EQ(run({"c", "song.wav"}), -5);
    EXPECT_NE(masked(p.mem.out).find("\nERROR 005: Unable to write to file '" +
                                     maskedTemporary("song.zol") + "'.\n"),
              std::string::npos)
        << p.mem.out;
    EXPECT_EQ(names(), (std::vector<std::string>{"song.wav", "song.zol"}));
    EXPECT_EQ(fromBytes(p.mem.get("song.zol")), olderFile("song.zol"));
}

TEST_F(Cleanup, FullDiskWithNoOtherDiskKeepsTheOlderContainer) {
    // Room for a few kilobytes and nobody at the keyboard to offer another disk.
    p.mem.diskRoom = 5000;
    EXPECT_EQ(run({"c", "song.wav"}), -5);
    EXPECT_EQ(fromBytes(p.mem.get("song.zol")), olderFile("song.zol"));
    EXPECT_EQ(names(), (std::vector<std::string>{"song.wav", "song.zol"}));
}

TEST_F(Cleanup, RefusedInputCreatesNoTemporaryFile) {
    p.mem.put("song.wav", toBytes(riff(fmtChunk(6, 8000, 16) + chunk("data", "ab"))));
    EXPECT_EQ(run({"c", "song.wav"}), -1);
    EXPECT_EQ(names(), (std::vector<std::string>{"song.wav", "song.zol"}));
    EXPECT_EQ(p.mem.out.find("Sampling rate"), std::string::npos);
}

TEST_F(Cleanup, AnotherCompressionsTemporaryFileIsKept) {
    // The name this run draws first is taken already.
    const std::string busy = temporaryName("song.zol", MemoryPlatform().randomNumber());
    p.mem.put(busy, toBytes("busy"));
    EXPECT_EQ(run({"c", "song.wav"}), 0);
    EXPECT_EQ(fromBytes(p.mem.get(busy)), "busy");
    EXPECT_EQ(names(), (std::vector<std::string>{busy, "song.wav", "song.zol"}));
    EXPECT_EQ(fromBytes(p.mem.get("song.zol")).substr(0, 4), "ZOL1");
}

TEST_F(Cleanup, FailedExpansionKeepsTheOlderOutput) {
    ASSERT_EQ(run({"c", "song.wav", "c.zol"}), 0);
    // Puts a real container in place of the older text, so that the expansion gets as far as
    // writing. Writes are made to fail after this, since the compression above needs them.
    p.mem.put("song.zol", p.mem.get("c.zol"));
    p.mem.put("song.wav", toBytes(kOld));
    p.mem.failWrites = true;
    EXPECT_EQ(run({"e", "song.zol"}), -5);
    EXPECT_EQ(fromBytes(p.mem.get("song.wav")), kOld);
    EXPECT_EQ(names(), (std::vector<std::string>{"c.zol", "song.wav", "song.zol"}));
}

TEST_F(Cleanup, UnreadableContainerIsReported) {
    p.mem.failReads = true;
    EXPECT_EQ(run({"e", "song.zol", "out.wav"}), -6);
    EXPECT_NE(p.mem.out.find("\nERROR 006: Unable to read from file 'song.zol'.\n"),
              std::string::npos);
    EXPECT_EQ(names(), (std::vector<std::string>{"song.wav", "song.zol"}));
}

// Both commands word a directory that takes no new file alike, naming it (for the user
// to look at), not the temporary file that could not be made there.
TEST_F(Cleanup, DirectoryThatTakesNoFileIsNamedByBothCommands) {
    // Made while files can still be created, to give the second row a container to read.
    ASSERT_EQ(run({"c", "song.wav", "music/song.zol"}), 0);
    struct Row {
        std::vector<std::string> args;
        const char* message;
    };
    const Row rows[] = {
        {{"c", "song.wav", "music/new.zol"},
         "ERROR: Unable to create a file in directory music/ for music/new.zol.\n"},
        {{"e", "music/song.zol", "music/new.wav"},
         "ERROR: Unable to create a file in directory music/ for music/new.wav.\n"},
        {{"c", "song.wav", "new.zol"},
         "ERROR: Unable to create a file in directory ./ for new.zol.\n"},
    };
    p.mem.failCreates = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        // Otherwise the message of an earlier row could satisfy the search.
        p.mem.out.clear();
        EXPECT_EQ(run(row.args), -1);
        EXPECT_NE(p.mem.out.find(row.message), std::string::npos) << p.mem.out;
        EXPECT_EQ(names(), (std::vector<std::string>{"music/song.zol", "song.wav", "song.zol"}));
    }
}

// A source that grows while it is compressed is refused by its own name: with the check,
// which fails on it, as without, which would have kept a container of its first part.
TEST_F(Cleanup, SourceThatGrowsMeanwhileIsRefusedByName) {
    const MemoryPlatform::Bytes wav = p.mem.get("song.wav");
    for (bool checked : {true, false}) {
        SCOPED_TRACE(checked ? "checked" : "unchecked");
        p.mem.out.clear();
        // It grows once the container's temporary file is made: after its length was taken.
        bool grown = false;
        // The hook can run more than once, and grown limits the change to the first creation, so
        // the file becomes exactly 1000 bytes longer.
        p.mem.onCreate = [&](const std::string&) {
            if (grown) return;
            grown = true;
            MemoryPlatform::Bytes& bytes = *p.mem.files.at("song.wav");
            bytes.insert(bytes.end(), 1000, 'x');
        };
        CompressOptions options;
        options.checked = checked;
        // Called directly so that the options can be set. The null destination means the default
        // name, song.zol, whose older content must survive.
        EXPECT_EQ(exitStatusOf([&] { compressCommand("song.wav", nullptr, options); }), -1);
        EXPECT_TRUE(grown);
        EXPECT_NE(p.mem.out.find(
                      "ERROR: File song.wav changed while it was being compressed; nothing was "
                      "kept.\n"),
                  std::string::npos)
            << p.mem.out;
        // With the check on, the container would also fail to match the grown source, but the
        // growth is what the user must be told about.
        EXPECT_EQ(p.mem.out.find("does not give it back"), std::string::npos) << p.mem.out;
        EXPECT_EQ(names(), (std::vector<std::string>{"song.wav", "song.zol"}));
        EXPECT_EQ(fromBytes(p.mem.get("song.zol")), olderFile("song.zol"));
        // The hook refers to grown, which ends with this pass of the loop, so it must not stay
        // installed.
        p.mem.onCreate = nullptr;
        p.mem.put("song.wav", wav);
    }
}

TEST_F(Cleanup, UnreadableInputIsReported) {
    p.mem.failReads = true;
    EXPECT_EQ(run({"c", "song.wav", "new.zol"}), -6);
    EXPECT_NE(p.mem.out.find("\nERROR 006: Unable to read from file 'song.wav'.\n"),
              std::string::npos);
    EXPECT_EQ(names(), (std::vector<std::string>{"song.wav", "song.zol"}));
}

}  // namespace
}  // namespace zolu::testing
