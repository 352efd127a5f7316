// The whole-stream calls give the command's containers and the WAVs back, through memory
// and through callbacks, with and without the check, on any number of threads.
#include <gtest/gtest.h>

#include <thread>

#include "lib/lib_support.h"

namespace zolu::testing {
namespace {

// Sends each WAV through the library's one-call compress and expand, by buffer and by callback,
// with the container from commandContainer as the reference. Compression must equal it byte for
// byte and expansion must return the WAV. Flags and thread counts must not change the bytes, while
// each effort is held against the command's container at that same effort. Further tests cover
// buffers one byte short, the size bound, many calls at once and the version.
class WholeStream : public ::testing::TestWithParam<WavCase> {};

TEST_P(WholeStream, MemoryGivesTheCommandsContainerAndBack) {
    const std::string& wav = GetParam().wav;
    const std::string expected = commandContainer(wav);
    // All four settings are held against the one container, so a result that depended on the check
    // or on how threads are scheduled would show.
    for (const zolu_compress_options& o : {compressOptions(0, 1), compressOptions(ZOLU_CHECK, 1),
                                           compressOptions(ZOLU_CHECK, 6), compressOptions(0, 3)}) {
        std::string zol;
        ASSERT_EQ(compressed(wav, &zol, &o), ZOLU_OK)
            << "flags " << o.flags << " threads " << o.threads;
        EXPECT_EQ(zol, expected) << "flags " << o.flags << " threads " << o.threads;
    }
    std::string back;
    ASSERT_EQ(expanded(expected, &back), ZOLU_OK);
    EXPECT_EQ(back, wav);
}

TEST_P(WholeStream, CallbacksGiveTheCommandsContainerAndBack) {
    const std::string& wav = GetParam().wav;
    const std::string expected = commandContainer(wav);
    const zolu_compress_options o = compressOptions(ZOLU_CHECK, 2);
    // An odd piece size splits word samples between reads: after a 44-byte header, the sample at
    // bytes 776 and 777 lies across the first two pieces.
    StringSource in{&wav, 777};
    StringSink out;
    ASSERT_EQ(zolu_compress(StringSource::read, &in, StringSink::write, &out, &o), ZOLU_OK);
    EXPECT_EQ(out.bytes, expected);
    StringSource zol{&expected, 333};
    StringSink wavOut;
    ASSERT_EQ(zolu_expand(StringSource::read, &zol, StringSink::write, &wavOut), ZOLU_OK);
    EXPECT_EQ(wavOut.bytes, wav);
}

// Each effort gives the command's container at that ZOLU_EFFORT, and it expands exactly.
TEST_P(WholeStream, EveryEffortGivesTheCommandsContainerAndBack) {
    const std::string& wav = GetParam().wav;
    // Effort 0 is commandContainer's default, which the tests above compare with.
    for (const int effort : {1, 2}) {
        const std::string expected = commandContainer(wav, effort);
        zolu_compress_options o = compressOptions(ZOLU_CHECK, 3);
        o.effort = effort;
        std::string zol;
        ASSERT_EQ(compressed(wav, &zol, &o), ZOLU_OK) << "effort " << effort;
        EXPECT_EQ(zol, expected) << "effort " << effort;
        std::string back;
        ASSERT_EQ(expanded(zol, &back), ZOLU_OK) << "effort " << effort;
        EXPECT_EQ(back, wav) << "effort " << effort;
    }
}

INSTANTIATE_TEST_SUITE_P(Wavs, WholeStream, ::testing::ValuesIn(wavCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(WholeStreamMemory, ASmallBufferIsRefusedWithTheSizeItNeeds) {
    const std::string wav = wavCases()[1].wav;
    const std::string zol = commandContainer(wav);
    // One byte short is the closest miss, so an off-by-one in the size check shows.
    std::string out(zol.size() - 1, '\0');
    std::size_t size = 0;
    EXPECT_EQ(zolu_compress_memory(wav.data(), wav.size(), out.data(), out.size(), &size, nullptr),
              ZOLU_ERROR_BUFFER);
    // The size is the full need, not the bytes that fitted, so a caller can allocate it and call
    // again.
    EXPECT_EQ(size, zol.size());
    EXPECT_EQ(out, zol.substr(0, out.size())) << "what fits is the container's start";
    std::string wavOut(wav.size() - 1, '\0');
    EXPECT_EQ(zolu_expand_memory(zol.data(), zol.size(), wavOut.data(), wavOut.size(), &size),
              ZOLU_ERROR_BUFFER);
    EXPECT_EQ(size, wav.size());
}

TEST(WholeStreamMemory, TheBoundHoldsForNoiseAndRandomBytes) {
    // White noise at full scale and random bytes after the samples code worst.
    std::string noise;
    std::uint32_t state = 7;
    for (int i = 0; i < 200000; ++i) {
        // Unsigned arithmetic wraps, and the fixed seed makes the same noise on every run: the
        // first state is 1025555898, whose top byte is 61. The top byte is used because the low
        // bits of such a generator repeat soon.
        state = state * 1664525u + 1013904223u;
        noise += static_cast<char>(state >> 24);
    }
    // In turn: 100000 word samples of noise; 1000 byte samples with 200000 bytes of noise after
    // them; and no samples, where the bound must still cover the container's fixed parts.
    for (const std::string& wav :
         {riff(fmtChunk(2, 44100, 16) + chunk("data", noise)),
          riff(fmtChunk(1, 8000, 8) + chunk("data", noise.substr(0, 1000)) + noise),
          riff(fmtChunk(1, 8000, 16) + chunk("data", ""))}) {
        std::string zol;
        ASSERT_EQ(compressed(wav, &zol), ZOLU_OK);
        EXPECT_LE(zol.size(), zolu_compress_bound(wav.size()));
    }
}

// Several compressions and expansions at once, each with its own check and planners,
// give what each gives alone.
TEST(WholeStreamThreads, ObjectsOnSeveralThreadsDoNotMeet) {
    const std::vector<WavCase> cases = wavCases();
    std::vector<std::string> expected;
    for (const WavCase& c : cases) expected.push_back(commandContainer(c.wav));
    // Sized before the threads start, so no vector moves while they run, and each thread writes
    // only to its own index.
    std::vector<std::string> zols(cases.size());
    std::vector<std::string> wavs(cases.size());
    // Starts as an error, so a slot that no call filled cannot pass.
    std::vector<zolu_status> status(cases.size(), ZOLU_ERROR_INTERNAL);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // `i` is copied because the loop moves on while the thread runs.
        threads.emplace_back([&, i] {
            const zolu_compress_options o = compressOptions(ZOLU_CHECK, 1 + static_cast<int>(i));
            for (int round = 0; round < 3; ++round) {
                status[i] = compressed(cases[i].wav, &zols[i], &o);
                // Leaving at the first mismatch keeps the wrong result in its slot for the checks
                // after the join.
                if (status[i] != ZOLU_OK || zols[i] != expected[i]) return;
                status[i] = expanded(zols[i], &wavs[i]);
                if (status[i] != ZOLU_OK || wavs[i] != cases[i].wav) return;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(status[i], ZOLU_OK) << cases[i].name;
        EXPECT_EQ(zols[i], expected[i]) << cases[i].name;
        EXPECT_EQ(wavs[i], cases[i].wav) << cases[i].name;
    }
}

TEST(Version, HeaderAndLibraryAgree) {
    // The macro is fixed when this test is compiled, the function answers from the library. The
    // braces refuse a constant that does not fit unsigned.
    EXPECT_EQ(zolu_version_number(), unsigned{ZOLU_VERSION_NUMBER});
    EXPECT_STREQ(zolu_version_string(), ZOLU_VERSION_STRING);
}

}  // namespace
}  // namespace zolu::testing
