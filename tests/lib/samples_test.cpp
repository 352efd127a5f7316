// The reader hands out the WAV's header, samples and tail; the writer makes the command's
// container from them.
#include <gtest/gtest.h>

#include <memory>

#include "lib/lib_support.h"

namespace zolu::testing {
namespace {

// Drives the library's reader and writer piece by piece and holds them against the WAV's own bytes
// and the container from commandContainer. readAll takes a reader through format, header, samples
// and tail in that order; Samples compares the result with slices of the WAV, and WrittenSamples
// feeds it to a writer whose output must equal the container. The other tests cover calls out of
// order, other ways of opening, misuse, and closing before the end. The owning pointers close a
// handle also where a failed ASSERT leaves the test early.
struct ReaderCloser {
    void operator()(zolu_reader* r) const { zolu_reader_close(r); }
};
using Reader = std::unique_ptr<zolu_reader, ReaderCloser>;
struct WriterCloser {
    void operator()(zolu_writer* w) const { zolu_writer_close(w); }
};
using Writer = std::unique_ptr<zolu_writer, WriterCloser>;

// Everything a reader gives, read `step` samples at a time.
struct ReadBack {
    zolu_format format{};
    std::string header;
    std::vector<std::int32_t> samples;
    std::string tail;
};

// Samples come before the tail because asking for the tail first drops them. On a failure the
// status of the failing call is returned and `out` keeps what was gathered so far. `step` must be
// at least 1, since an empty buffer can take no samples.
zolu_status readAll(zolu_reader* r, std::size_t step, ReadBack* out) {
    zolu_status s = zolu_reader_format(r, &out->format);
    if (s != ZOLU_OK) return s;
    // The header's length comes from the format, so that call has to be first. The bytes are
    // copied, so `out` may outlive the reader.
    out->header.assign(static_cast<const char*>(zolu_reader_header(r)), out->format.header_size);
    std::vector<std::int32_t> buffer(step);
    // The 1 only lets the loop start. The end is a successful call that gives 0, so a short read
    // does not stop it.
    for (std::size_t n = 1; n > 0;) {
        s = zolu_reader_read(r, buffer.data(), buffer.size(), &n);
        if (s != ZOLU_OK) return s;
        out->samples.insert(out->samples.end(), buffer.begin(), buffer.begin() + n);
    }
    // Five bytes force a longer tail through several calls: 12 bytes take at least three, and one
    // more to see the end.
    char bytes[5];
    for (std::size_t n = 1; n > 0;) {
        s = zolu_reader_read_tail(r, bytes, sizeof bytes, &n);
        if (s != ZOLU_OK) return s;
        out->tail.append(bytes, n);
    }
    return ZOLU_OK;
}

class Samples : public ::testing::TestWithParam<WavCase> {};

TEST_P(Samples, TheReaderGivesTheWavsPieces) {
    const std::string& wav = GetParam().wav;
    const std::string zol = commandContainer(wav);
    // One sample a call, two odd sizes and a buffer of 1048576 samples: where the reads fall must
    // not change the result.
    for (std::size_t step :
         {std::size_t{1}, std::size_t{7}, std::size_t{4097}, std::size_t{1} << 20}) {
        zolu_reader* raw = nullptr;
        ASSERT_EQ(zolu_reader_open_memory(&raw, zol.data(), zol.size()), ZOLU_OK);
        Reader r(raw);
        ReadBack back;
        ASSERT_EQ(readAll(r.get(), step, &back), ZOLU_OK) << zolu_reader_message(r.get());
        const bool bytes = back.format.bits_per_sample == 8;
        // Checked first and fatally, because the slices below are cut by this count.
        ASSERT_EQ(back.samples.size(), back.format.samples);
        EXPECT_EQ(back.header, wav.substr(0, back.format.header_size));
        EXPECT_EQ(back.samples, samplesOf(wav, back.format.header_size, back.format.samples, bytes))
            << "step " << step;
        // The count covers every channel's values, so channels do not enter here: 100 stereo pairs
        // of 16 bits are 200 samples and 400 bytes.
        const std::size_t sampleBytes = back.format.samples * (bytes ? 1 : 2);
        // Whatever follows the last whole sample is tail. Seven bytes of word data are three
        // samples, and the seventh byte starts the tail.
        EXPECT_EQ(back.tail, wav.substr(back.format.header_size + sampleBytes));
        EXPECT_EQ(back.format.header_size + sampleBytes + back.format.tail_size, wav.size());
    }
}

class WrittenSamples : public ::testing::TestWithParam<WavCase> {};

TEST_P(WrittenSamples, TheWriterWritesTheCommandsContainer) {
    const std::string& wav = GetParam().wav;
    const std::string zol = commandContainer(wav);
    zolu_reader* raw = nullptr;
    ASSERT_EQ(zolu_reader_open_memory(&raw, zol.data(), zol.size()), ZOLU_OK);
    Reader r(raw);
    ReadBack back;
    ASSERT_EQ(readAll(r.get(), 4096, &back), ZOLU_OK);
    // The check and the thread count differ between the two rounds, yet both must give the same
    // bytes.
    for (unsigned flags : {0u, ZOLU_CHECK}) {
        const zolu_compress_options o = compressOptions(flags, flags != 0 ? 6 : 2);
        // The writer keeps this sink's address. Declared before `w`, it is destroyed after it.
        StringSink out;
        zolu_writer* rawWriter = nullptr;
        ASSERT_EQ(zolu_writer_open(&rawWriter, back.header.data(), back.header.size(),
                                   back.format.tail_size, StringSink::write, &out, &o),
                  ZOLU_OK);
        Writer w(rawWriter);
        // Asked before any sample is written, so the counts can come only from the header and the
        // tail size given at opening.
        zolu_format f{};
        ASSERT_EQ(zolu_writer_format(w.get(), &f), ZOLU_OK);
        EXPECT_EQ(f.samples, back.format.samples);
        EXPECT_EQ(f.tail_size, back.format.tail_size);
        // 2500 samples go in as 1000, 1000 and 500; a WAV without samples makes no call at all.
        for (std::size_t at = 0; at < back.samples.size(); at += 1000) {
            const std::size_t n = std::min<std::size_t>(1000, back.samples.size() - at);
            ASSERT_EQ(zolu_writer_write(w.get(), back.samples.data() + at, n), ZOLU_OK);
        }
        // Called for an empty tail too, where writing 0 bytes must succeed.
        ASSERT_EQ(zolu_writer_write_tail(w.get(), back.tail.data(), back.tail.size()), ZOLU_OK);
        ASSERT_EQ(zolu_writer_finish(w.get()), ZOLU_OK) << zolu_writer_message(w.get());
        // `w` is finished but still open here, so finish alone must have delivered the last byte.
        EXPECT_EQ(out.bytes, zol) << "flags " << flags;
    }
}

INSTANTIATE_TEST_SUITE_P(Wavs, Samples, ::testing::ValuesIn(wavCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// The writer codes the samples the data chunk declares: a WAV that holds fewer is for
// the whole-stream calls alone.
std::vector<WavCase> writerCases() {
    std::vector<WavCase> cases;
    for (const WavCase& c : wavCases()) {
        // Matched by name, so this string has to follow a rename in wavCases().
        if (std::string(c.name) != "OversizeDataField") cases.push_back(c);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Wavs, WrittenSamples, ::testing::ValuesIn(writerCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SampleReader, TheTailFirstDropsTheSamplesAndStillChecksTheEnd) {
    // Picked by position: a case inserted earlier in wavCases() would change what is tested.
    const WavCase c = wavCases()[4];  // samples, then a chunk after them
    const std::string zol = commandContainer(c.wav);
    zolu_reader* raw = nullptr;
    ASSERT_EQ(zolu_reader_open_memory(&raw, zol.data(), zol.size()), ZOLU_OK);
    Reader r(raw);
    std::string tail(100, '\0');
    std::size_t n = 0;
    ASSERT_EQ(zolu_reader_read_tail(r.get(), tail.data(), tail.size(), &n), ZOLU_OK);
    // The tail ends the file, so its n bytes are the WAV's last n. That holds only if one call
    // gave the whole tail, which must therefore fit in the 100 bytes.
    EXPECT_EQ(tail.substr(0, n), c.wav.substr(c.wav.size() - n));
    std::int32_t sample = 0;
    EXPECT_EQ(zolu_reader_read(r.get(), &sample, 1, &n), ZOLU_OK);
    EXPECT_EQ(n, 0u) << "no samples after the tail";
}

TEST(SampleReader, OpensPathsAndCallbacks) {
    const WavCase c = wavCases()[1];
    const std::string zol = commandContainer(c.wav);
    TempDir dir;
    writeFile(dir / "a.zol", zol);
    zolu_reader* raw = nullptr;
    ASSERT_EQ(zolu_reader_open_path(&raw, (dir / "a.zol").c_str()), ZOLU_OK);
    Reader fromPath(raw);
    StringSource source{&zol, 100};
    // `raw` can be used again because fromPath already owns the first reader.
    ASSERT_EQ(zolu_reader_open(&raw, StringSource::read, &source), ZOLU_OK);
    Reader fromCallback(raw);
    ReadBack a;
    ReadBack b;
    ASSERT_EQ(readAll(fromPath.get(), 999, &a), ZOLU_OK);
    ASSERT_EQ(readAll(fromCallback.get(), 999, &b), ZOLU_OK);
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(a.samples, samplesOf(c.wav, a.format.header_size, a.format.samples, false));
    EXPECT_EQ(zolu_reader_open_path(&raw, (dir / "missing.zol").c_str()), ZOLU_ERROR_OPEN);
    // `raw` still held the callback reader's address before the failed open, so this shows that a
    // failure sets it to null. fromCallback keeps its reader.
    EXPECT_EQ(raw, nullptr);
}

TEST(SampleWriter, AMadeHeaderAndSamplesExpandToTheirWav) {
    std::vector<std::int32_t> samples;
    // Steps of 37 wrap through the whole 16-bit range: i = 0 gives -32768, 1771 gives 32759, and
    // 1772 starts again at -32740.
    for (int i = 0; i < 30000; ++i) samples.push_back((i * 37) % 65536 - 32768);
    unsigned char header[ZOLU_WAV_HEADER_SIZE];
    const auto dataSize = static_cast<std::uint32_t>(2 * samples.size());
    ASSERT_EQ(zolu_wav_header(2, 48000, 16, dataSize, header), ZOLU_OK);
    const std::string head(reinterpret_cast<const char*>(header), sizeof header);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus 60000 bytes of samples, is
    // 60036.
    EXPECT_EQ(head, "RIFF" + le32(36 + dataSize) + "WAVE" + fmtChunk(2, 48000, 16) + "data" +
                        le32(dataSize))
        << "the header a WAV of these samples has";
    StringSink out;
    zolu_writer* raw = nullptr;
    const zolu_compress_options o = compressOptions(ZOLU_CHECK, 1);
    // With a tail size of 0, finish may follow the samples directly.
    ASSERT_EQ(zolu_writer_open(&raw, header, sizeof header, 0, StringSink::write, &out, &o),
              ZOLU_OK);
    Writer w(raw);
    ASSERT_EQ(zolu_writer_write(w.get(), samples.data(), samples.size()), ZOLU_OK);
    ASSERT_EQ(zolu_writer_finish(w.get()), ZOLU_OK) << zolu_writer_message(w.get());
    std::string wav;
    ASSERT_EQ(expanded(out.bytes, &wav), ZOLU_OK);
    ASSERT_EQ(wav.size(), 44 + 2 * samples.size());
    EXPECT_EQ(samplesOf(wav, 44, samples.size(), false), samples);
}

struct WriterMisuse {
    const char* name;
    std::uint64_t tail;
    std::vector<std::int32_t> samples;  // written in one call, then finish
    zolu_status expected;               // of the first call that fails
};

class SampleWriterMisuse : public ::testing::TestWithParam<WriterMisuse> {};

TEST_P(SampleWriterMisuse, IsRefusedAndStaysRefused) {
    const WriterMisuse& m = GetParam();
    unsigned char header[ZOLU_WAV_HEADER_SIZE];
    ASSERT_EQ(zolu_wav_header(1, 8000, 16, 8, header), ZOLU_OK);  // four samples
    StringSink out;
    zolu_writer* raw = nullptr;
    ASSERT_EQ(
        zolu_writer_open(&raw, header, sizeof header, m.tail, StringSink::write, &out, nullptr),
        ZOLU_OK);
    Writer w(raw);
    // Too few samples or a missing tail can be known only at finish, as more could still follow a
    // write. The status kept is that of whichever call fails first.
    zolu_status s = zolu_writer_write(w.get(), m.samples.data(), m.samples.size());
    if (s == ZOLU_OK) s = zolu_writer_finish(w.get());
    EXPECT_EQ(s, m.expected);
    EXPECT_STRNE(zolu_writer_message(w.get()), "");
    EXPECT_EQ(zolu_writer_finish(w.get()), m.expected) << "a failed writer stays failed";
}

// The header declares four 16-bit samples. 32768 and -32769 lie one past either end of the range,
// and TailMissing promises 3 bytes that are not written.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleWriterMisuse,
    ::testing::Values(WriterMisuse{"OutOfRange", 0, {1, 2, 32768, 4}, ZOLU_ERROR_ARGUMENT},
                      WriterMisuse{"BelowRange", 0, {1, -32769, 3, 4}, ZOLU_ERROR_ARGUMENT},
                      WriterMisuse{"TooMany", 0, {1, 2, 3, 4, 5}, ZOLU_ERROR_ARGUMENT},
                      WriterMisuse{"TooFew", 0, {1, 2, 3}, ZOLU_ERROR_ARGUMENT},
                      WriterMisuse{"TailMissing", 3, {1, 2, 3, 4}, ZOLU_ERROR_ARGUMENT}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SampleWriter, RefusesHeadersThatAreNotOne) {
    // One byte longer than a header, so that its full size runs past the start of the samples.
    unsigned char header[ZOLU_WAV_HEADER_SIZE + 1] = {};
    ASSERT_EQ(zolu_wav_header(1, 8000, 16, 8, header), ZOLU_OK);
    StringSink out;
    zolu_writer* raw = nullptr;
    EXPECT_EQ(zolu_writer_open(&raw, header, sizeof header, 0, StringSink::write, &out, nullptr),
              ZOLU_ERROR_ARGUMENT)
        << "a byte after the data chunk header";
    // 40 bytes stop right after the letters "data", before the chunk's four size bytes.
    EXPECT_EQ(zolu_writer_open(&raw, header, 40, 0, StringSink::write, &out, nullptr),
              ZOLU_ERROR_WAV_TRUNCATED);
    // Four bytes are too short as well, but the wrong letters decide the status.
    EXPECT_EQ(zolu_writer_open(&raw, "RIFX", 4, 0, StringSink::write, &out, nullptr),
              ZOLU_ERROR_NOT_WAV);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(zolu_wav_header(3, 8000, 16, 8, header), ZOLU_ERROR_ARGUMENT);
    // The RIFF size would be 36 more than this, which wraps 32 bits to 20.
    EXPECT_EQ(zolu_wav_header(1, 8000, 16, 0xFFFFFFF0u, header), ZOLU_ERROR_ARGUMENT);
}

// A writer or reader closed half-way lets go of its threads: the check waiting for bytes
// that will never come, the planners ahead of the coder.
TEST(SampleObjects, ClosedHalfWayTheyEnd) {
    const WavCase c = wavCases()[2];
    const std::string zol = commandContainer(c.wav);
    zolu_reader* rawReader = nullptr;
    ASSERT_EQ(zolu_reader_open_memory(&rawReader, zol.data(), zol.size()), ZOLU_OK);
    Reader r(rawReader);
    std::vector<std::int32_t> samples(100000);
    std::size_t n = 0;
    ASSERT_EQ(zolu_reader_read(r.get(), samples.data(), samples.size(), &n), ZOLU_OK);
    // The header ends after the letters "data" and four size bytes, hence 8.
    const std::size_t headerSize = c.wav.find("data") + 8;
    for (int threads : {1, 6}) {
        const zolu_compress_options o = compressOptions(ZOLU_CHECK, threads);
        StringSink out;
        zolu_writer* raw = nullptr;
        ASSERT_EQ(zolu_writer_open(&raw, c.wav.data(), headerSize, 0, StringSink::write, &out, &o),
                  ZOLU_OK);
        ASSERT_EQ(zolu_writer_write(raw, samples.data(), n), ZOLU_OK);
        // Closed without finish. No expectation follows, because the test passes by this call
        // returning: a thread left waiting would hang it.
        zolu_writer_close(raw);
    }
    r.reset();  // the reader too, its samples half read
}

}  // namespace
}  // namespace zolu::testing
