// The library expands the containers older programs wrote as the command does, through
// every call that can read a container more than once: the memory and path forms of the
// whole-stream calls and of the reader. The reader gives their WAV as header, samples and
// tail split as for a container a compression writes today.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/lib_support.h"
#include "support/legacy_writer.h"
#include "support/reader_wav.h"

namespace zolu::testing {
namespace {

// `zol` holds the container's bytes and `wav` the exact bytes that each expansion must give back.
struct LegacyCase {
    // Becomes the test name's suffix, so it must be unique in the list and hold letters, digits or
    // underscores only, as GoogleTest requires.
    std::string name;
    std::string zol;
    std::string wav;
    bool readOnce;  // today's reading gives it: a read callback expands it too
};

// Joins recorded containers, read with their WAVs from the source tree, to ones that
// legacyContainer builds from WAVs put together here. GoogleTest calls this while it registers the
// tests, so it runs outside any test body.
std::vector<LegacyCase> legacyCases() {
    const std::string dir = sourceDir() + "/tests/data/legacy/";
    // Six containers differ only in how they end and must all give this one WAV, so it is read
    // once.
    const std::string tail = readFile(dir + "tail.wav");
    std::vector<LegacyCase> cases = {
        {"OddChunkNoPad", readFile(dir + "odd-chunk-no-pad.zol"),
         readFile(dir + "odd-chunk-no-pad.wav"), true},
        {"OversizeData", readFile(dir + "oversize-data.zol"), readFile(dir + "oversize-data.wav"),
         false},
        {"TailFourZeros", readFile(dir + "tail-four-zeros.zol"), tail, true},
        {"TailPadded128", readFile(dir + "tail-padded-128.zol"), tail, true},
        {"TailNoEndWord", readFile(dir + "tail-no-end-word.zol"), tail, true},
        {"TailEndWordNotZero", readFile(dir + "tail-end-word-not-zero.zol"), tail, true},
        {"TailLostTwoBytes", readFile(dir + "tail-lost-two-bytes.zol"), tail, true},
        {"TailPadded512Zeros", readFile(dir + "tail-padded-512-zeros.zol"), tail, true},
        {"PipeDataSize", readFile(dir + "pipe-data-size.zol"), readFile(dir + "pipe-data-size.wav"),
         false},
        {"ChunkIdA9nam", readFile(dir + "chunk-id-a9nam.zol"), readFile(dir + "chunk-id-a9nam.wav"),
         true},
        {"LiteralWalkByLuck", readFile(dir + "literal-walk-by-luck.zol"),
         readFile(dir + "literal-walk-by-luck.wav"), false},
    };
    // With two 16-bit channels a frame takes 4 bytes, so the 3001 bytes cut from this below are
    // 750 frames and one byte over.
    const std::string samples = signalBytes(5000);
    const std::string fmt = fmtChunk(2, 44100, 16);
    const std::string oddSize =
        riff(fmt + chunk("data", samples.substr(0, 3001)) + chunk("LIST", "INFOabc"));
    const std::string pipeSize = riff(fmt + chunk("data", samples, 0xFFFFFFFFu));
    // The length 4 is needed: without it the string would stop at the leading zero byte and the id
    // would be empty.
    const std::string zeroId =
        riff(fmt + chunk("junk", "abc") + chunk(std::string("\0abc", 4), std::string(0x41, 'z')) +
             chunk("data", samples));
    // For the built cases the WAV given to legacyContainer is itself the expected output.
    cases.push_back({"OddDataSize", legacyContainer(oddSize), oddSize, false});
    cases.push_back({"SizeOfAPipe", legacyContainer(pipeSize), pipeSize, false});
    cases.push_back({"ChunkIdWithAZeroByte",
                     legacyContainer(zeroId, {PadRule::kLiteral, SizeRule::kClamped}), zeroId,
                     false});
    return cases;
}

class LibLegacy : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LibLegacy, ExpandsThroughEveryCallThatCanReadAgain) {
    const LegacyCase& c = GetParam();
    ASSERT_FALSE(c.zol.empty());
    std::string wav;
    EXPECT_EQ(expanded(c.zol, &wav), ZOLU_OK);
    // Compared inside EXPECT_TRUE so that a failure prints a length and not kilobytes of binary
    // data.
    EXPECT_TRUE(wav == c.wav) << "zolu_expand_memory gave " << wav.size() << " bytes";

    // Both path calls read this one file, so the directory has to outlive the last reader.
    TempDir dir;
    writeFile(dir / "in.zol", c.zol);
    StringSink sink;
    EXPECT_EQ(zolu_expand_path((dir / "in.zol").c_str(), StringSink::write, &sink), ZOLU_OK);
    EXPECT_TRUE(sink.bytes == c.wav) << "zolu_expand_path gave " << sink.bytes.size() << " bytes";

    // One pointer serves both readers in turn: the first is closed before the second open
    // overwrites it.
    zolu_reader* r = nullptr;
    ASSERT_EQ(zolu_reader_open_memory(&r, c.zol.data(), c.zol.size()), ZOLU_OK);
    EXPECT_EQ(readerWav(r, &wav), ZOLU_OK) << zolu_reader_message(r);
    EXPECT_TRUE(wav == c.wav) << "the memory reader gave " << wav.size() << " bytes";
    zolu_reader_close(r);
    ASSERT_EQ(zolu_reader_open_path(&r, (dir / "in.zol").c_str()), ZOLU_OK);
    EXPECT_EQ(readerWav(r, &wav), ZOLU_OK) << zolu_reader_message(r);
    EXPECT_TRUE(wav == c.wav) << "the path reader gave " << wav.size() << " bytes";
    zolu_reader_close(r);

    // A read callback gives the bytes once: today's reading only.
    StringSource source{&c.zol};
    StringSink once;
    // The source keeps its defaults, pieces of 1000 bytes and no failure, so an error here comes
    // from the container's bytes and not from the callback.
    const zolu_status s = zolu_expand(StringSource::read, &source, StringSink::write, &once);
    if (c.readOnce) {
        EXPECT_EQ(s, ZOLU_OK);
        EXPECT_TRUE(once.bytes == c.wav);
    } else {
        // Only the status is checked: the sink may already hold output written before the refusal.
        EXPECT_EQ(s, ZOLU_ERROR_DAMAGED);
    }
}

INSTANTIATE_TEST_SUITE_P(Legacy, LibLegacy, ::testing::ValuesIn(legacyCases()),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace zolu::testing
