// The chunk walk on WAV bytes in memory: what it takes, what it passes on and what
// it learns, and that walking its own copy again gives the same answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/wav_walk.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

// Hands the walk its input from a string and remembers how far it got, so that a test can tell how
// many bytes were taken. Past the end a read gives 0 bytes rather than an error.
class StringSource : public WalkSource {
  public:
    explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t read(std::uint8_t* dest, std::size_t count) override {
        // Clamped to what is left, so pos_ never passes the end and the subtraction cannot wrap.
        std::size_t n = std::min(count, bytes_.size() - pos_);
        std::memcpy(dest, bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    std::size_t position() const { return pos_; }

  private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

// Keeps what the walk passes on, in order, for comparison with the input.
class StringSink : public WalkSink {
  public:
    void write(const std::uint8_t* data, std::size_t count) override {
        bytes.append(reinterpret_cast<const char*>(data), count);
    }
    std::string bytes;
};

struct WalkCase {
    const char* name;
    std::string wav;  // the bytes up to and including the data chunk header
    std::uint16_t channels, bits;
    std::int32_t rate;
    std::uint32_t dataSize;
};

const std::string kFmt = fmtChunk(2, 44100, 16);
const std::string kSamples = "\x01\x02\x03\x04\x05\x06";
// A bare 8-byte header: the body is empty, and the declared size of 6 stands for kSamples, which
// the tests append themselves.
const std::string kData = chunk("data", "", 6);

// The samples are there while riff() builds the file and are cut off afterwards, which leaves the
// 12 bytes of the RIFF header and the chunks. For kData alone that is 12 + 8 = 20 bytes, ending
// right after the data chunk's header.
std::string wavOf(const std::string& chunks) {
    return riff(chunks + kSamples).substr(0, 12 + chunks.size());
}

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, TakesExactlyTheHeaderAndPassesItOn) {
    const WalkCase& c = GetParam();
    // Real sample bytes follow the header, so a walk that reads too far shows in position().
    StringSource source(c.wav + kSamples);
    StringSink sink;
    WaveHeader header;
    ASSERT_EQ(walkChunks(source, &sink, &header), WalkEnd::kData);
    EXPECT_EQ(header.headerBytes, static_cast<std::int64_t>(c.wav.size()));
    EXPECT_EQ(source.position(), c.wav.size()) << "the walk must not take sample bytes";
    EXPECT_EQ(sink.bytes, c.wav);
    EXPECT_EQ(header.format.channels, c.channels);
    EXPECT_EQ(header.format.sampleRate, c.rate);
    EXPECT_EQ(header.format.bitsPerSample, c.bits);
    EXPECT_EQ(header.dataSize, c.dataSize);

    // Expansion walks the copy, followed by coded words instead of samples.
    StringSource copy(sink.bytes + std::string(8, '\xFF'));
    WaveHeader again;
    // Without a sink the walk only learns. It has to stop at the same byte although what follows
    // the header is now different.
    ASSERT_EQ(walkChunks(copy, nullptr, &again), WalkEnd::kData);
    EXPECT_EQ(again.headerBytes, header.headerBytes);
    EXPECT_EQ(copy.position(), c.wav.size());
    EXPECT_EQ(again.dataSize, header.dataSize);
}

// The numbers after the bytes are channels, bits, rate and data size. The defaults 1, 16 and 22050
// show wherever a format chunk is missing or short: ShortFmtKeepsDefaultsBeyondIt has a 6-byte
// body that ends after the rate, so 2 channels and 8000 are learnt and 16 bits stay, while the 2
// bytes of TinyFmt reach none of the three. A data size is reported as declared, even when the
// file cannot hold it.
INSTANTIATE_TEST_SUITE_P(
    Chunks, Walk,
    ::testing::Values(
        WalkCase{"FmtAndData", wavOf(kFmt + kData), 2, 16, 44100, 6},
        WalkCase{"NoFmtMeansDefaults", wavOf(kData), 1, 16, 22050, 6},
        WalkCase{"ListBeforeData", wavOf(kFmt + chunk("LIST", "INFOabcd") + kData), 2, 16, 44100,
                 6},
        WalkCase{"OddChunkWithPadByte", wavOf(kFmt + chunk("junk", "abc") + '\0' + kData), 2, 16,
                 44100, 6},
        WalkCase{"OddChunkWithoutPadByte", wavOf(kFmt + chunk("junk", "abc") + kData), 2, 16, 44100,
                 6},
        // After an odd body, an identifier right behind it wins over one a byte further:
        // here "data" and "ataA", the low byte of the size being printable.
        WalkCase{"OddChunkThenDataWithPrintableSize",
                 wavOf(kFmt + chunk("junk", "abc") + chunk("data", "", 0x41)), 2, 16, 44100, 0x41},
        WalkCase{"PadByteThenDataWithPrintableSize",
                 wavOf(kFmt + chunk("junk", "abc") + '\0' + chunk("data", "", 0x41)), 2, 16, 44100,
                 0x41},
        WalkCase{"OddChunkThenListWithPrintableSize",
                 wavOf(kFmt + chunk("junk", "abc") + chunk("LIST", std::string(0x7E, 'i')) + kData),
                 2, 16, 44100, 6},
        WalkCase{"OddFmtWithPad", wavOf(chunk("fmt ", kFmt.substr(8) + "x") + '\0' + kData), 2, 16,
                 44100, 6},
        WalkCase{"ShortFmtKeepsDefaultsBeyondIt",
                 wavOf(chunk("fmt ", le16(1) + le16(2) + le32(8000)) + kData), 2, 16, 8000, 6},
        WalkCase{"TinyFmt", wavOf(chunk("fmt ", le16(1)) + kData), 1, 16, 22050, 6},
        WalkCase{"ExtensibleFmt", wavOf(chunk("fmt ", kFmt.substr(8) + le16(0)) + kData), 2, 16,
                 44100, 6},
        WalkCase{"LaterFmtWins", wavOf(kFmt + fmtChunk(1, 11025, 8) + kData), 1, 8, 11025, 6},
        WalkCase{
            "HugeFmtBody",
            wavOf(chunk("fmt ", fmtChunk(1, 48000, 24).substr(8) + std::string(3000, 'z')) + kData),
            1, 24, 48000, 6},
        WalkCase{"LongChunkInPieces", wavOf(kFmt + chunk("LIST", signalBytes(5000)) + kData), 2, 16,
                 44100, 6},
        WalkCase{"IdentifiersAreCaseSensitive",
                 wavOf(chunk("Fmt ", fmtChunk(1, 8000, 8).substr(8)) + chunk("DATA", "xy") + kData),
                 1, 16, 22050, 6},
        WalkCase{"EmptyData", wavOf(kFmt + chunk("data", "")), 2, 16, 44100, 0},
        WalkCase{"DataSizeBeyondFile", wavOf(kFmt + chunk("data", "", 0xFFFFFFF0u)), 2, 16, 44100,
                 0xFFFFFFF0u}),
    [](const auto& p) { return std::string(p.param.name); });

struct EndCase {
    const char* name;
    std::string bytes;
    WalkEnd end;
};

class WalkEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(WalkEnds, StopsWithoutReadingBeyondTheInput) {
    StringSource source(GetParam().bytes);
    StringSink sink;
    WaveHeader header;
    EXPECT_EQ(walkChunks(source, &sink, &header), GetParam().end);
    // Only this end promises an empty sink. What a truncated walk has passed on before it stopped
    // is not checked.
    if (GetParam().end == WalkEnd::kNotRiff) {
        EXPECT_EQ(sink.bytes, "") << "nothing of a non-WAV file is passed on";
    }
}

// InRiffHeader gives its length of 7 because the literal contains zero bytes, and it ends one byte
// short of the size field. With the printable pad byte, the identifier is read as " dat" and the
// size from the bytes 'a', 6, 0, 0, which is 0x0661 or 1633. Only 7 bytes follow, so the walk runs
// out of input inside that body.
INSTANTIATE_TEST_SUITE_P(
    Chunks, WalkEnds,
    ::testing::Values(
        EndCase{"Empty", "", WalkEnd::kNotRiff}, EndCase{"ShortMagic", "RIF", WalkEnd::kNotRiff},
        EndCase{"Rifx", "RIFX" + wavOf(kFmt + kData).substr(4), WalkEnd::kNotRiff},
        EndCase{"LowerCase", "riff" + wavOf(kFmt + kData).substr(4), WalkEnd::kNotRiff},
        EndCase{"InRiffHeader", std::string("RIFF\x10\0\0", 7), WalkEnd::kTruncated},
        EndCase{"NoChunks", riff(""), WalkEnd::kTruncated},
        EndCase{"InChunkHeader", riff(kFmt + "da"), WalkEnd::kTruncated},
        EndCase{"InChunkBody", riff(chunk("LIST", "abc", 0xFFFFFFFFu)), WalkEnd::kTruncated},
        EndCase{"AfterOddBody", riff(chunk("LIST", "abc")), WalkEnd::kTruncated},
        // A printable pad byte starts an identifier (" dat"), so the header behind it is
        // misread: pad bytes are 0.
        EndCase{"PrintablePadByteStartsTheNextHeader",
                riff(kFmt + chunk("junk", "abc") + ' ' + kData + kSamples), WalkEnd::kTruncated},
        EndCase{"NoData", riff(kFmt + chunk("LIST", "abcd")), WalkEnd::kTruncated}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zolu::testing
