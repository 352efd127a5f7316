// Compression followed by expansion gives back the WAV byte for byte, in memory for
// hand-made files and through the built programs for generated ones.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

struct TripCase {
    const char* name;
    // The complete file content, not a path.
    std::string wav;
};

// The data length is not checked against the sample size, so a case can leave an incomplete sample
// at the end. The bytes in `after` follow the data chunk as given and need not form a chunk.
std::string wav(std::uint32_t channels, std::uint32_t bits, const std::string& data,
                const std::string& after = "") {
    return riff(fmtChunk(channels, 44100, bits) + chunk("data", data) + after);
}

class MemoryTrip : public ::testing::TestWithParam<TripCase> {};

// Compressing the same input twice in one process, under two names, shows that the container
// depends neither on its own name nor on state left by the first run. The steps before the
// expansion are ASSERTs because it needs a.zol to exist.
TEST_P(MemoryTrip, ExpandsToTheSameBytes) {
    ScopedMemoryPlatform p;
    p.mem.put("in.wav", toBytes(GetParam().wav));
    ASSERT_EQ(runZolu({"zolu", "c", "in.wav", "a.zol"}), 0) << p.mem.out;
    ASSERT_EQ(runZolu({"zolu", "c", "in.wav", "b.zol"}), 0) << p.mem.out;
    EXPECT_EQ(p.mem.get("a.zol"), p.mem.get("b.zol")) << "compression is deterministic";
    ASSERT_EQ(runZolu({"zolu", "e", "a.zol", "out.wav"}), 0) << p.mem.out;
    EXPECT_EQ(fromBytes(p.mem.get("out.wav")), GetParam().wav);
}

// The extreme samples give their length explicitly, since a plain literal would end at its first
// zero byte. As little-endian words, WordExtremes holds 32767, -32768, -1 and 0. Other cases leave
// a part of a sample: 3001 bytes of 16-bit mono are 1500 samples and one byte over.
// OversizeDataField declares 9000 bytes where only 4001 follow, and that false size has to come
// back unchanged too.
INSTANTIATE_TEST_SUITE_P(
    Payload, MemoryTrip,
    ::testing::Values(
        TripCase{"ByteExtremes", wav(1, 8, std::string("\x00\x80\xFF", 3))},
        TripCase{"WordExtremes", wav(1, 16, std::string("\xFF\x7F\x00\x80\xFF\xFF\x00\x00", 8))},
        TripCase{"Mono8", wav(1, 8, signalBytes(5000))},
        TripCase{"Stereo8", wav(2, 8, signalBytes(5000))},
        TripCase{"Mono16", wav(1, 16, signalBytes(12000))},
        TripCase{"Stereo16", wav(2, 16, signalBytes(20000))},
        TripCase{"Mono24Even", wav(1, 24, signalBytes(6000))},
        TripCase{"Stereo24Even", wav(2, 24, signalBytes(6000))},
        TripCase{"OddSize16WithTrailer", wav(1, 16, signalBytes(3001), chunk("LIST", "INFOtail"))},
        TripCase{"OneByteOf16", wav(2, 16, "x")},
        TripCase{"StrayBytesAfterData", wav(2, 16, signalBytes(4000), "\x01\x02\x03")},
        TripCase{"OversizeDataField",
                 riff(fmtChunk(2, 44100, 16) + chunk("data", signalBytes(4001), 9000))},
        TripCase{"NoFmt", riff(chunk("data", signalBytes(3000)))},
        TripCase{"OddChunkWithPad", riff(chunk("LIST", "abc") + '\0' + fmtChunk(1, 22050, 16) +
                                         chunk("data", signalBytes(2000)))},
        TripCase{"OddChunkWithoutPad", riff(fmtChunk(1, 22050, 16) + chunk("junk", "abc") +
                                            chunk("data", signalBytes(2000)))},
        TripCase{"EmptyData", wav(2, 16, "")}),
    [](const auto& p) { return std::string(p.param.name); });

struct GenCase {
    const char* name;
    // One argument per element, with an option and its value as separate elements.
    std::vector<std::string> options;
};

class GeneratedTrip : public ::testing::TestWithParam<GenCase> {};

// The programs run inside the temporary directory, so plain file names suffice and the final
// listing shows whatever they left there.
TEST_P(GeneratedTrip, ProgramsRoundTrip) {
    TempDir dir;
    std::vector<std::string> gen = {wavgenBinary()};
    gen.insert(gen.end(), GetParam().options.begin(), GetParam().options.end());
    // The output name goes after the options of the case.
    gen.emplace_back("in.wav");
    ASSERT_EQ(runProgram(gen, RunOptions{dir.path(), 0}).status, 0);
    // No destination is given, so this also covers the default name: in.wav becomes in.zol, which
    // the expansion then reads.
    RunResult c = runProgram({zoluBinary(), "c", "in.wav"}, RunOptions{dir.path(), 0});
    ASSERT_EQ(c.status, 0) << c.out;
    RunResult e = runProgram({zoluBinary(), "e", "in.zol", "out.wav"}, RunOptions{dir.path(), 0});
    ASSERT_EQ(e.status, 0) << e.out;
    std::string original = readFile(dir / "in.wav");
    // Without this check, two empty files would compare equal and pass.
    EXPECT_FALSE(original.empty());
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two whole
    // binary files.
    EXPECT_TRUE(readFile(dir / "out.wav") == original) << "expanded file differs";
    // Exactly these three names, so a temporary file left behind by either run fails the test.
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"in.wav", "in.zol", "out.wav"}));
}

// These cases pair signal shapes and sample formats with irregular file layouts: odd sizes with
// and without padding, extra chunks on both sides of the data, an overstated size and no format
// chunk. The space in "id3 :5" belongs to the four-character chunk name.
INSTANTIATE_TEST_SUITE_P(
    Payload, GeneratedTrip,
    ::testing::Values(
        GenCase{"MusicStereo16", {"--frames", "30000"}},
        GenCase{"SineMono8",
                {"--channels", "1", "--bits", "8", "--rate", "11025", "--signal", "sine"}},
        GenCase{"NoiseStereo24", {"--bits", "24", "--frames", "8000", "--signal", "noise"}},
        GenCase{"SquareMono16", {"--channels", "1", "--signal", "square", "--frames", "9000"}},
        GenCase{"StepsWithChunks",
                {"--signal", "steps", "--frames", "7000", "--before", "LIST:33", "--after",
                 "LIST:17", "--after", "id3 :5"}},
        GenCase{"SilenceOddData", {"--signal", "silence", "--frames", "500", "--odd-data"}},
        GenCase{"UnpaddedOddChunks",
                {"--frames", "3000", "--before", "junk:7", "--no-pad", "--odd-data", "--after",
                 "LIST:3"}},
        GenCase{"OversizeField", {"--frames", "3000", "--oversize", "1000"}},
        GenCase{"NoFmt", {"--no-fmt", "--frames", "3000", "--channels", "1"}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zolu::testing
