// Whatever bytes and callbacks the library is given, it returns a status: containers cut
// short or changed, sources that are no WAV, callbacks that fail, arguments out of range.
#include <gtest/gtest.h>

#include "lib/lib_support.h"
#include "support/container_promise.h"

namespace zolu::testing {
namespace {

// A small container with a chunk before the samples and one after them: every part of
// a container in few bytes, so that each of them can be cut or changed.
std::string smallContainer() {
    // Stereo 16-bit frames take 4 bytes, so 801 bytes are 200 frames and one byte over. That byte
    // cannot come back as a sample, which makes the reader's tail matter here too.
    return commandContainer(riff(chunk("LIST", "INFOhead") + fmtChunk(2, 22050, 16) +
                                 chunk("data", signalBytes(801)) + chunk("LIST", "INFOtail")));
}

// The expansion of `zol` into a buffer large enough for what its header promises.
zolu_status expandedOnce(const std::string& zol, std::string* out) {
    out->assign(1 << 16, '\0');
    std::size_t size = 0;
    const zolu_status s =
        zolu_expand_memory(zol.data(), zol.size(), out->data(), out->size(), &size);
    // A failed expansion leaves an empty string, never the zero-filled buffer.
    out->resize(s == ZOLU_OK ? size : 0);
    return s;
}

// What a reader gives of `zol`, read to the end of its tail: the WAV's bytes again
// (header, samples as the WAV holds them, tail) and the status it ended with.
zolu_status readToTheEnd(const std::string& zol, std::string* wav) {
    // Emptied first, so a container refused on opening does not leave the previous WAV in place.
    wav->clear();
    zolu_reader* r = nullptr;
    zolu_status s = zolu_reader_open_memory(&r, zol.data(), zol.size());
    if (s != ZOLU_OK) return s;
    zolu_format f{};
    zolu_reader_format(r, &f);
    // The header is binary and may contain zero bytes, so its length has to come from the format.
    wav->assign(static_cast<const char*>(zolu_reader_header(r)), f.header_size);
    std::int32_t samples[512];
    // Starts at 1 only to enter the loop. A read that succeeds with 0 samples marks their end.
    std::size_t n = 1;
    while (s == ZOLU_OK && n > 0) {
        s = zolu_reader_read(r, samples, 512, &n);
        for (std::size_t i = 0; i < n; ++i) {
            // The reader gives signed samples, while 8-bit WAV data is unsigned around 128: -128
            // becomes byte 0 and 127 becomes 255. Wider samples are written as two bytes, low byte
            // first, so -2 is masked to 0xFFFE and stored as FE FF.
            if (f.bits_per_sample == 8) {
                *wav += static_cast<char>(samples[i] + 128);
            } else {
                *wav += le16(static_cast<std::uint32_t>(samples[i]) & 0xFFFFu);
            }
        }
    }
    char tail[64];
    // The sample loop leaves n at 0 when it ends well, and without this reset the tail would never
    // be read. After an error the status keeps this loop from starting.
    n = 1;
    while (s == ZOLU_OK && n > 0) {
        s = zolu_reader_read_tail(r, tail, sizeof tail, &n);
        wav->append(tail, n);
    }
    zolu_reader_close(r);
    return s;
}

// Every container cut short is refused by both the whole-stream call and the reader.
// A cut inside the end word leaves all of the sound, which the next test holds to.
TEST(Hostile, EveryCutOfAContainerIsRefused) {
    const std::string zol = smallContainer();
    for (std::size_t cut = 0; cut < zol.size() - 4; ++cut) {
        const std::string part = zol.substr(0, cut);
        std::string wav;
        const zolu_status whole = expandedOnce(part, &wav);
        EXPECT_TRUE(whole == ZOLU_ERROR_DAMAGED || whole == ZOLU_ERROR_NOT_CONTAINER)
            << "cut at " << cut << ": " << whole;
        const zolu_status read = readToTheEnd(part, &wav);
        EXPECT_TRUE(read == ZOLU_ERROR_DAMAGED || read == ZOLU_ERROR_NOT_CONTAINER)
            << "reader, cut at " << cut << ": " << read;
    }
}

// A changed byte anywhere gives a status, and a WAV no longer than the header promises;
// the reader finds the same container whole or damaged, and reads the same WAV from it.
TEST(Hostile, ChangedContainersGiveAStatus) {
    const std::string zol = smallContainer();
    int refused = 0;
    for (std::size_t at = 0; at < zol.size(); ++at) {
        // The lowest bit, the highest bit and the whole byte. No mask is 0, so the byte really
        // changes each time.
        for (int flip : {0x01, 0x80, 0xFF}) {
            std::string bad = zol;
            bad[at] = static_cast<char>(bad[at] ^ flip);
            std::string wav;
            const zolu_status s = expandedOnce(bad, &wav);
            std::string read;
            const zolu_status r = readToTheEnd(bad, &read);
            // Only success is compared, not the status itself: the two paths may name different
            // errors for the same damage, but one must not accept what the other refuses.
            EXPECT_EQ(r == ZOLU_OK, s == ZOLU_OK) << "byte " << at << ": " << s << " " << r;
            if (s != ZOLU_OK) {
                ++refused;
                continue;
            }
            // A change that both accept may give another WAV than the original, so the two results
            // are compared with each other and not with the source.
            EXPECT_EQ(read, wav) << "byte " << at;
            const std::vector<std::uint8_t> z(bad.begin(), bad.end());
            const std::vector<std::uint8_t> w(wav.begin(), wav.end());
            EXPECT_TRUE(keepsItsPromise(z, w)) << "byte " << at;
        }
    }
    // Keeps the test from passing when no change at all is noticed.
    EXPECT_GT(refused, 0);
}

TEST(Hostile, DamageIsReportedWithItsPlace) {
    std::string zol = commandContainer(wavCases()[1].wav);
    zol[zol.size() - 5] ^= 1;  // the last closing bit, or a zero after it
    zolu_reader* r = nullptr;
    ASSERT_EQ(zolu_reader_open_memory(&r, zol.data(), zol.size()), ZOLU_OK);
    std::vector<std::int32_t> samples(1 << 16);
    std::size_t n = 0;
    ASSERT_EQ(zolu_reader_read(r, samples.data(), samples.size(), &n), ZOLU_OK);
    char tail[16];
    EXPECT_EQ(zolu_reader_read_tail(r, tail, sizeof tail, &n), ZOLU_ERROR_DAMAGED);
    const std::string message = zolu_reader_message(r);
    EXPECT_TRUE(message.starts_with("the container is damaged near byte ")) << message;
    EXPECT_TRUE(message.ends_with(": its coded data does not end as written")) << message;
    EXPECT_EQ(zolu_reader_read(r, samples.data(), 1, &n), ZOLU_ERROR_DAMAGED) << "and stays so";
    zolu_reader_close(r);
}

struct RefusedInput {
    const char* name;
    std::string bytes;
    zolu_status compress;  // zolu_compress_memory of the bytes
    zolu_status expand;    // zolu_expand_memory of them
};

// The same bytes go to both directions, so each row shows how either one names the problem. An
// empty input is damaged to the expander, not a foreign file. Three channels are unsupported in a
// WAV, but the same header inside a container counts as damage.
std::vector<RefusedInput> refusedInputs() {
    const std::string wav = wavCases()[1].wav;
    std::string otherVersion = commandContainer(wav);
    // The fourth byte is the version digit of "ZOL1". The first three stay, so the expander can
    // tell another version from a foreign file.
    otherVersion[3] = '2';
    return {
        {"Empty", "", ZOLU_ERROR_NOT_WAV, ZOLU_ERROR_DAMAGED},
        {"NotRiff", "RIFX" + wav.substr(4), ZOLU_ERROR_NOT_WAV, ZOLU_ERROR_NOT_CONTAINER},
        {"WavCutInItsHeader", wav.substr(0, 30), ZOLU_ERROR_WAV_TRUNCATED,
         ZOLU_ERROR_NOT_CONTAINER},
        {"ThreeChannels", riff(fmtChunk(3, 8000, 16) + chunk("data", signalBytes(600))),
         ZOLU_ERROR_UNSUPPORTED, ZOLU_ERROR_NOT_CONTAINER},
        {"OtherVersion", otherVersion, ZOLU_ERROR_NOT_WAV, ZOLU_ERROR_VERSION},
        {"ContainerOfAThreeChannelWav",
         "ZOL1" + riff(fmtChunk(3, 8000, 16) + chunk("data", "")) + std::string(12, '\0'),
         ZOLU_ERROR_NOT_WAV, ZOLU_ERROR_DAMAGED},
    };
}

class Refused : public ::testing::TestWithParam<RefusedInput> {};

TEST_P(Refused, WithItsOwnStatus) {
    std::string out;
    EXPECT_EQ(compressed(GetParam().bytes, &out), GetParam().compress);
    EXPECT_EQ(expanded(GetParam().bytes, &out), GetParam().expand);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Refused, ::testing::ValuesIn(refusedInputs()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Hostile, FailingCallbacksGiveReadAndWriteErrors) {
    const std::string wav = wavCases()[2].wav;
    const std::string zol = commandContainer(wav);
    // Failure on the very first call, early on, and in the middle of the stream. A source checks
    // its limit only before a read, so with 100 a first read of 4096 bytes still succeeds and the
    // next one fails.
    for (std::size_t failAt : {std::size_t{0}, std::size_t{100}, zol.size() / 2}) {
        StringSource in{&wav, 4096, failAt};
        StringSink out;
        EXPECT_EQ(zolu_compress(StringSource::read, &in, StringSink::write, &out, nullptr),
                  ZOLU_ERROR_READ);
        StringSource good{&wav, 4096};
        // This sink takes failAt bytes in total and then reports a short count, as a full disk
        // would.
        StringSink full{{}, failAt};
        EXPECT_EQ(zolu_compress(StringSource::read, &good, StringSink::write, &full, nullptr),
                  ZOLU_ERROR_WRITE);
        StringSource zolIn{&zol, 4096, failAt};
        StringSink wavOut;
        EXPECT_EQ(zolu_expand(StringSource::read, &zolIn, StringSink::write, &wavOut),
                  ZOLU_ERROR_READ)
            << "not a damaged container: the callback failed";
        StringSource zolGood{&zol, 4096};
        StringSink wavFull{{}, failAt};
        EXPECT_EQ(zolu_expand(StringSource::read, &zolGood, StringSink::write, &wavFull),
                  ZOLU_ERROR_WRITE);
        StringSource readerIn{&zol, 4096, failAt};
        zolu_reader* r = nullptr;
        zolu_status s = zolu_reader_open(&r, StringSource::read, &readerIn);
        // More room than the 150000 samples of this case, so one read has to run into the failure.
        std::vector<std::int32_t> samples(1 << 20);
        std::size_t n = 0;
        // A source that fails at once may already stop the opening. Either call may report the
        // error, and s keeps the first one.
        if (s == ZOLU_OK) s = zolu_reader_read(r, samples.data(), samples.size(), &n);
        EXPECT_EQ(s, ZOLU_ERROR_READ) << "reader failing at " << failAt;
        zolu_reader_close(r);
    }
}

TEST(Hostile, ArgumentsOutOfRangeAreRefused) {
    const std::string wav = wavCases()[0].wav;
    std::string out(100000, '\0');
    std::size_t size = 0;
    zolu_compress_options o = compressOptions(0, 1);
    for (const int effort : {-1, 3}) {
        o.effort = effort;
        EXPECT_EQ(zolu_compress_memory(wav.data(), wav.size(), out.data(), out.size(), &size, &o),
                  ZOLU_ERROR_ARGUMENT)
            << "effort " << effort;
    }
    o.effort = 0;
    // The options are built anew for each check, so that one bad field alone explains the refusal:
    // here the flag bit 0x100, then the negative thread count.
    o = compressOptions(0x100, 1);
    EXPECT_EQ(zolu_compress_memory(wav.data(), wav.size(), out.data(), out.size(), &size, &o),
              ZOLU_ERROR_ARGUMENT);
    o = compressOptions(0, -1);
    EXPECT_EQ(zolu_compress_memory(wav.data(), wav.size(), out.data(), out.size(), &size, &o),
              ZOLU_ERROR_ARGUMENT);
    // The missing size pointer is what is refused here. Null options are accepted, as the callback
    // test above relies on.
    EXPECT_EQ(
        zolu_compress_memory(wav.data(), wav.size(), out.data(), out.size(), nullptr, nullptr),
        ZOLU_ERROR_ARGUMENT);
    EXPECT_EQ(zolu_compress(nullptr, nullptr, StringSink::write, nullptr, nullptr),
              ZOLU_ERROR_ARGUMENT);
    zolu_reader* r = nullptr;
    EXPECT_EQ(zolu_reader_open_memory(&r, nullptr, 10), ZOLU_ERROR_ARGUMENT);
    EXPECT_EQ(zolu_reader_read(nullptr, nullptr, 0, &size), ZOLU_ERROR_ARGUMENT);
    EXPECT_EQ(zolu_writer_finish(nullptr), ZOLU_ERROR_ARGUMENT);
    // Closing null has to do nothing. There is no status to compare, so only a crash would fail
    // the test here.
    zolu_reader_close(nullptr);
    zolu_writer_close(nullptr);
    // An unknown status still gets a text, and a null reader gives an empty string rather than a
    // null pointer, so callers can print both without a check.
    EXPECT_STRNE(zolu_status_message(-999), "");
    EXPECT_STREQ(zolu_reader_message(nullptr), "");
}

}  // namespace
}  // namespace zolu::testing
