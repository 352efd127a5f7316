// The audio codec end to end in memory: block boundaries, stream order of the
// blocks, and exact round trips of signals that stress every coding path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "audio/lpc.h"
#include "codec_harness.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

// The seed is printed on every call, so a failing random test can be repeated by setting it. Text
// that is not a number makes strtoul return 0, so it gives seed 0, not the default.
std::uint32_t testSeed() {
    const char* env = std::getenv("ZOLU_SEED");
    std::uint32_t seed =
        env != nullptr ? static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10)) : 20261222u;
    std::printf("seed %u (set ZOLU_SEED to change)\n", seed);
    return seed;
}

// Parts in a braced list are evaluated left to right, so noises drawn from one rng take their
// values in the order written.
Samples concat(std::initializer_list<Samples> parts) {
    Samples all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Encodes one sample per call, decodes the same way, and compares samples first, then block
// decisions. The decoder has to be told the count because the last block is padded: 100 samples
// travel in a block of 256. A failed ASSERT leaves only this helper; the calling test goes on.
void expectRoundTrip(const Samples& in, const CodecFormat& f) {
    Coded coded = encodeSamples(in, f);
    std::vector<BlockTrace> decodedBlocks;
    Samples out = decodeSamples(coded.bytes, in.size(), f, &decodedBlocks);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(out[i], in[i]) << "first difference at sample " << i;
    }
    // The decoder must arrive at the same decisions, block by block.
    ASSERT_EQ(decodedBlocks.size(), coded.blocks.size());
    for (std::size_t b = 0; b < coded.blocks.size(); ++b) {
        EXPECT_EQ(decodedBlocks[b].channel, coded.blocks[b].channel);
        EXPECT_EQ(decodedBlocks[b].layout, coded.blocks[b].layout);
        EXPECT_EQ(decodedBlocks[b].orders, coded.blocks[b].orders);
        EXPECT_EQ(decodedBlocks[b].shifts, coded.blocks[b].shifts);
    }
}

// ---- block boundaries ----

TEST(Framing, SteadySignalFillsBlocksAndFlushesTheRest) {
    // At 22050 Hz a block holds 4096, and a steady signal ends it 256 short of that, at 3840. Two
    // such blocks take 7680 of the 8192 samples, and the flush writes the remaining 512.
    Coded c = encodeSamples(sine(8192, 8000, 50.3), {16, 1, 22050});
    EXPECT_EQ(blockLengths(c.blocks), (std::vector<std::int32_t>{3840, 3840, 512}));
}

TEST(Framing, SilenceRunsToCapacity) {
    // Four blocks of 3840 take 15360 samples, leaving 1024.
    Coded c = encodeSamples(Samples(16384, 0), {16, 1, 22050});
    EXPECT_EQ(blockLengths(c.blocks), (std::vector<std::int32_t>{3840, 3840, 3840, 3840, 1024}));
    for (const auto& b : c.blocks) {
        EXPECT_EQ(b.layout, 0);
        EXPECT_EQ(b.orders, std::vector<std::int32_t>{0});
    }
}

TEST(Framing, LevelRiseEndsTheBlockBeforeIt) {
    std::mt19937 rng(testSeed());
    // The rise at 1024 shows in the last 256 samples at 1088, so 256 samples before that.
    Samples s = concat({noise(1024, -8, 8, rng), noise(4096, -20000, 20000, rng)});
    Coded c = encodeSamples(s, {16, 1, 22050});
    ASSERT_FALSE(c.blocks.empty());
    // The cut at 832 comes 192 samples before the rise, so the next block starts with a little of
    // the quiet part.
    EXPECT_EQ(c.blocks[0].length, 1088 - 256);
}

TEST(Framing, LevelFallEndsTheBlockAtTheFall) {
    std::mt19937 rng(testSeed());
    Samples s = concat({noise(1536, -20000, 20000, rng), noise(4096, -8, 8, rng)});
    Coded c = encodeSamples(s, {16, 1, 22050});
    ASSERT_FALSE(c.blocks.empty());
    // Unlike a rise, a fall is cut without stepping back 256 samples: all the loud samples stay in
    // the first block.
    EXPECT_EQ(c.blocks[0].length, 1536);
}

TEST(Framing, ShortAndEmptyInput) {
    EXPECT_TRUE(encodeSamples({}, {16, 1, 44100}).blocks.empty());
    Coded c = encodeSamples(sine(100, 1000, 17), {16, 1, 44100});
    // The flush pads 100 samples to a whole block of 256, the shortest block these tests see.
    EXPECT_EQ(blockLengths(c.blocks), std::vector<std::int32_t>{256});
    expectRoundTrip(sine(100, 1000, 17), {16, 1, 44100});
}

TEST(Framing, StereoOddCountFlushesChannelZeroFirst) {
    // The left channel has one sample more, so the stream holds 6001 values and ends in half a
    // frame. Both 3001 and 3000 round up to 3008, the next multiple of 64.
    Samples s = interleave(sine(3001, 5000, 33), sine(3000, 7000, 41));
    Coded c = encodeSamples(s, {16, 2, 44100});
    ASSERT_EQ(c.blocks.size(), 2u);
    EXPECT_EQ(c.blocks[0].channel, 0);
    EXPECT_EQ(c.blocks[1].channel, 1);
    EXPECT_EQ(c.blocks[0].length, 3008);
    EXPECT_EQ(c.blocks[1].length, 3008);
    expectRoundTrip(s, {16, 2, 44100});
}

TEST(Framing, CapacityFollowsTheRate) {
    // The limit is inclusive: 35000 Hz still gets the small block, and one hertz more doubles it.
    EXPECT_EQ(SoundComp(16, 1, 35000).blockCapacity(), 4096);
    EXPECT_EQ(SoundComp(16, 1, 35001).blockCapacity(), 8192);
    Coded c = encodeSamples(Samples(9000, 0), {16, 1, 35001});
    EXPECT_EQ(c.blocks[0].length, 8192 - 256);
}

TEST(Framing, StereoBlocksInterleaveAsTheyEnd) {
    std::mt19937 rng(testSeed());
    // Channel 1 jumps in level early and so ends its first block before channel 0.
    Samples left = sine(12000, 3000, 90);
    // Channel 0 is a steady tone that gives no cause for an early cut, while channel 1 gets loud
    // at its sample 700. Blocks are listed as they end, so channel 1 must come first although
    // channel 0 leads in each frame.
    Samples right = concat({noise(700, -5, 5, rng), noise(11300, -20000, 20000, rng)});
    Samples s = interleave(left, right);
    Coded c = encodeSamples(s, {16, 2, 44100});
    ASSERT_GE(c.blocks.size(), 3u);
    EXPECT_EQ(c.blocks[0].channel, 1);
    expectRoundTrip(s, {16, 2, 44100});
}

// Samples asked for in runs come out as they do one at a time, whichever channel's block
// ends inside a run and wherever a run ends inside a frame.
TEST(Framing, RunsOfAnyLengthDecodeAsSingleSamples) {
    std::mt19937 rng(testSeed());
    Samples s = interleave(sine(9000, 3000, 90),
                           concat({noise(700, -5, 5, rng), noise(8300, -20000, 20000, rng)}));
    s.push_back(1234);  // an odd count: the last frame is cut short
    const CodecFormat format{16, 2, 44100};
    Coded c = encodeSamples(s, format);
    // There are 18001 values here. Odd runs stop between the two channels of a frame, and 20000
    // covers the whole input in one run.
    for (std::size_t run : {1u, 2u, 3u, 7u, 4096u, 20000u}) {
        SCOPED_TRACE(run);
        EXPECT_EQ(decodeSamples(c.bytes, s.size(), format, nullptr, run), s);
    }
}

// The same for compression: runs give the very bytes and blocks of one sample at a time.
TEST(Framing, RunsOfAnyLengthEncodeAsSingleSamples) {
    std::mt19937 rng(testSeed());
    Samples s = interleave(sine(9000, 3000, 90),
                           concat({noise(700, -5, 5, rng), noise(8300, -20000, 20000, rng)}));
    s.push_back(1234);
    const CodecFormat format{16, 2, 44100};
    const Coded single = encodeSamples(s, format);
    // 63, 64 and 129 lie at or next to multiples of 64, and the odd ones make successive calls
    // start on alternate channels.
    for (std::size_t run : {1u, 2u, 3u, 63u, 64u, 129u, 4096u, 20000u}) {
        SCOPED_TRACE(run);
        const Coded runs = encodeSamples(s, format, nullptr, run);
        EXPECT_EQ(runs.bytes, single.bytes);
        EXPECT_EQ(blockLengths(runs.blocks), blockLengths(single.blocks));
    }
}

// ---- round trips ----

struct SignalCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    CodecFormat format;
    // Builds the samples when the test runs, from the rng it is handed, so the printed seed covers
    // them.
    std::function<Samples(std::mt19937&)> make;
};

const SignalCase kSignals[] = {
    {"mono16_music",
     {16, 1, 44100},
     [](std::mt19937& rng) {
         Samples a = sine(30000, 9000, 100.7), b = sine(30000, 3000, 13.1),
                 n = noise(30000, -60, 60, rng);
         // The peaks add up to at most 9000 + 3000 + 60 = 12060, well inside 16 bits.
         for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i] + n[i];
         return a;
     }},
    {"stereo16_music",
     {16, 2, 48000},
     [](std::mt19937& rng) {
         // The left channel changes character at frame 20000 and the right at 9000, so their
         // blocks end at different places. The right is one sample longer, which also makes the
         // total odd.
         return interleave(concat({sine(20000, 12000, 77.7), noise(9000, -30000, 30000, rng)}),
                           concat({noise(9000, -300, 300, rng), sine(20001, 20000, 19.9)}));
     }},
    {"mono16_full_scale_noise",
     {16, 1, 44100},
     [](std::mt19937& rng) { return noise(20000, -32768, 32767, rng); }},
    {"mono16_full_scale_square",
     {16, 1, 44100},
     [](std::mt19937&) {
         Samples s(20000);
         // The level flips every 7 samples. Each flip is a step of 65535, more than a signed
         // 16-bit value can hold, so differences need wider arithmetic.
         for (std::size_t i = 0; i < s.size(); ++i) s[i] = (i / 7) % 2 ? 32767 : -32768;
         return s;
     }},
    {"mono16_alternating_extremes",
     {16, 1, 22050},
     [](std::mt19937&) {
         Samples s(9000);
         for (std::size_t i = 0; i < s.size(); ++i) s[i] = i % 2 ? 32767 : -32768;
         return s;
     }},
    {"mono16_level_steps",
     {16, 1, 22050},
     [](std::mt19937& rng) {
         // Silence, full noise, a small constant, a loud tone, faint noise and a constant at the
         // top of the range: rises and falls in level, with constants that are not zero.
         return concat({Samples(3000, 0), noise(2000, -32768, 32767, rng), Samples(5000, -7),
                        sine(4000, 30000, 5.5), noise(3000, -3, 3, rng), Samples(2000, 32767)});
     }},
    {"mono16_dc_offset",
     {16, 1, 44100},
     [](std::mt19937& rng) {
         Samples s = noise(40000, -100, 100, rng);
         // The noise now lies between -20100 and -19900, tiny beside its distance from zero.
         for (auto& v : s) v -= 20000;
         return s;
     }},
    {"mono16_impulses",
     {16, 1, 44100},
     [](std::mt19937&) {
         Samples s(20000, 0);
         // 997 is odd, so the index changes parity at each impulse and the signs alternate: -32768
         // at 0, 32767 at 997, -32768 at 1994.
         for (std::size_t i = 0; i < s.size(); i += 997) s[i] = i % 2 ? 32767 : -32768;
         return s;
     }},
    {"mono8_speech_like",
     {8, 1, 11025},
     [](std::mt19937& rng) {
         Samples a = sine(20000, 90, 31.4), n = noise(20000, -10, 10, rng);
         // The sum peaks at 90 + 10 = 100, so the clamp only matters if the amplitudes above are
         // raised.
         for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::clamp(a[i] + n[i], -128, 127);
         return a;
     }},
    {"stereo8_noise_and_silence",
     {8, 2, 11025},
     [](std::mt19937& rng) {
         // Both channels change at frame 5000 in opposite ways: noise gives way to silence on the
         // left, and the lowest 8-bit value gives way to noise on the right.
         return interleave(concat({noise(5000, -128, 127, rng), Samples(5000, 0)}),
                           concat({Samples(5000, -128), noise(5000, -128, 127, rng)}));
     }},
    {"mono16_8khz", {16, 1, 8000}, [](std::mt19937&) { return sine(10000, 16000, 9.3); }},
    {"stereo16_96khz",
     {16, 2, 96000},
     [](std::mt19937& rng) { return interleave(sine(20000, 500, 300), noise(20000, -9, 9, rng)); }},
};

class RoundTrip : public ::testing::TestWithParam<SignalCase> {};

TEST_P(RoundTrip, DecodesExactly) {
    std::mt19937 rng(testSeed());
    expectRoundTrip(GetParam().make(rng), GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(Signals, RoundTrip, ::testing::ValuesIn(kSignals),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(RoundTrip, EncodingIsRepeatable) {
    std::mt19937 rng(testSeed());
    Samples s = concat({sine(10000, 5000, 40), noise(7000, -4000, 4000, rng)});
    // The same samples encoded twice in one process must give the same bytes, so no decision may
    // hang on what an earlier encoding left behind.
    EXPECT_EQ(encodeSamples(s, {16, 1, 44100}).bytes, encodeSamples(s, {16, 1, 44100}).bytes);
}

// ---- predictors the analysis rarely produces ----

// One coefficient far beyond anything a real signal needs: it must go through the
// escaped coefficient code, and on a loud 8-bit signal (whose residual shifts stop at 7)
// its predictions are far larger than the residual models can carry.
Predictor hugeCoefficient(const Predictor& found, const std::int32_t*, std::int32_t) {
    Predictor p = found;
    p.order = 1;
    // Counted in steps of 1024, as in oversizedCoefficient below, this is about 29297: under the
    // 65536 that the escape code cannot carry.
    p.coefs[0] = 30000000;
    return p;
}

TEST(OverriddenAnalysis, EscapedCoefficientRoundTrips) {
    // On silence every prediction is 0, so the huge coefficient is kept and coded.
    Coded c = encodeSamples(Samples(5000, 0), {16, 1, 44100, hugeCoefficient});
    ASSERT_FALSE(c.blocks.empty());
    // Plain silence gets order 0, so order 1 shows that the override took effect and was not
    // dropped for costing more.
    EXPECT_EQ(c.blocks[0].orders[0], 1);
    EXPECT_EQ(c.blocks[0].precisions[0], 10);
    // The format has no override here: the decoder must take the predictor from the bytes alone.
    Samples out = decodeSamples(c.bytes, 5000, {16, 1, 44100});
    EXPECT_EQ(out, Samples(5000, 0));
}

TEST(OverriddenAnalysis, UncodableResidualFallsBackToOrderZero) {
    std::mt19937 rng(testSeed());
    Samples s = noise(9000, -128, 127, rng);
    Coded c = encodeSamples(s, {8, 1, 11025, hugeCoefficient});
    // Without a block the loop below would check nothing and pass.
    ASSERT_FALSE(c.blocks.empty());
    for (const auto& b : c.blocks) {
        // A block may hold several orders, and each must have fallen back.
        for (std::int32_t order : b.orders) EXPECT_EQ(order, 0);
    }
    EXPECT_EQ(decodeSamples(c.bytes, s.size(), {8, 1, 11025}), s);
}

Predictor oversizedCoefficient(const Predictor& found, const std::int32_t*, std::int32_t) {
    Predictor p = found;
    p.order = 1;
    p.coefs[0] = 65536 * 1024;  // a coarse magnitude of 65536: beyond the escape code
    return p;
}

TEST(OverriddenAnalysis, CoefficientBeyondTheEscapeIsAnAssertion) {
    ScopedMemoryPlatform scope;
    auto status = exitStatusOf([] {
        // Silence matters here: its predictions are all 0, so the predictor is not given up for
        // order 0 and the coefficient reaches the coder, which refuses it.
        encodeSamples(Samples(5000, 0), {16, 1, 44100, oversizedCoefficient});
    });
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, -0x301);
}

// ---- streams no encoder wrote ----

TEST(Garbage, DecoderStaysInsideItsBuffers) {
    std::mt19937 rng(testSeed());
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<std::uint8_t> bytes(2000 + rng() % 20000);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        // The remainders by 3 and by 4 run through all their pairs in 12 trials, so the 40 cover
        // both sample widths, both channel counts and both block capacities in every combination.
        // Trial 7, for one, is 16-bit stereo at 44100 Hz.
        CodecFormat f{trial % 3 == 0 ? 8 : 16, 1 + trial % 2, trial % 4 < 2 ? 22050 : 44100};
        // Either values come out or a numbered error ends the command; nothing else.
        auto status = exitStatusOf([&] { decodeSamples(bytes, 30000, f); });
        // No status means that all the values came out, which random bytes may well achieve; what
        // they are is not compared with anything. Numbered errors are negative, like the -0x301
        // above.
        if (status) {
            EXPECT_LT(*status, 0);
        }
    }
}

}  // namespace
}  // namespace zolu::testing
