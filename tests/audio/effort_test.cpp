// The higher efforts: every container they write expands exactly, whatever the signal, the
// way the samples arrive and the planning threads; their cuts are blocks the format
// carries, and the cuts and refits pay for themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <string>

#include "audio/boundaries.h"
#include "audio/format.h"
#include "audio/polish.h"
#include "codec_harness.h"

namespace zolu::testing {
namespace {

// Two tones and a little noise, loud and quiet by turns: music as far as the cuts care.
Samples music(std::size_t n, std::mt19937& rng) {
    Samples a = sine(n, 6000, 91.3), b = sine(n, 2500, 17.9), c = noise(n, -40, 40, rng);
    for (std::size_t i = 0; i < n; ++i) {
        const double level = (i / 9000) % 2 == 0 ? 1.0 : 0.15;
        a[i] = static_cast<std::int32_t>(level * (a[i] + b[i])) + c[i];
    }
    return a;
}

// Words of one channel as 24-bit stereo frames give them: of every three, one is the high
// word of a quiet signal and two hold low bytes, which are noise.
Samples wordsOf24Bit(std::size_t n, std::mt19937& rng) {
    const Samples tone = sine(n, 150, 53.1), hiss = noise(n, -32768, 32767, rng);
    Samples s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = i % 3 == 1 ? tone[i] : hiss[i];
    return s;
}

struct EffortCase {
    const char* name;
    CodecFormat format;
    std::function<Samples(std::mt19937&)> make;
};

// Lengths beyond a run (eight block capacities: 32768 samples up to 35000 Hz, 65536
// above), exactly one, and far below one block.
const EffortCase kCases[] = {
    {"mono16_music_three_runs", {16, 1, 22050}, [](std::mt19937& r) { return music(90000, r); }},
    {"stereo16_odd_count",
     {16, 2, 48000},
     [](std::mt19937& r) { return interleave(music(70001, r), noise(70000, -3000, 3000, r)); }},
    {"mono16_silence", {16, 1, 22050}, [](std::mt19937&) { return Samples(40000, 0); }},
    {"mono16_offset_and_steps",
     {16, 1, 22050},
     [](std::mt19937& r) {
         Samples s = noise(40000, -100, 100, r);
         for (std::size_t i = 0; i < s.size(); ++i) s[i] += i < 20000 ? -20000 : 32000;
         return s;
     }},
    {"mono16_full_scale_noise",
     {16, 1, 44100},
     [](std::mt19937& r) { return noise(20000, -32768, 32767, r); }},
    {"mono16_alternating_extremes",
     {16, 1, 22050},
     [](std::mt19937&) {
         Samples s(9000);
         for (std::size_t i = 0; i < s.size(); ++i) s[i] = i % 2 ? 32767 : -32768;
         return s;
     }},
    {"mono8_speech_like",
     {8, 1, 11025},
     [](std::mt19937& r) {
         Samples a = music(40000, r);
         for (auto& v : a) v = std::clamp(v / 80, -128, 127);
         return a;
     }},
    {"stereo8_noise_and_silence",
     {8, 2, 11025},
     [](std::mt19937& r) {
         Samples a = noise(20000, -128, 127, r), b(20000, -128);
         std::fill(a.begin() + 10000, a.end(), 0);
         return interleave(a, b);
     }},
    {"stereo24_tones",
     {24, 2, 48000},
     [](std::mt19937& r) { return interleave(music(30000, r), sine(30000, 30000, 7.7)); }},
    {"stereo24_words_noise_between_tones",
     {24, 2, 48000},
     [](std::mt19937& r) { return interleave(wordsOf24Bit(40000, r), wordsOf24Bit(40000, r)); }},
    {"mono16_exactly_one_run", {16, 1, 22050}, [](std::mt19937& r) { return music(32768, r); }},
    {"mono16_short", {16, 1, 44100}, [](std::mt19937&) { return sine(100, 1000, 17); }},
};

void PrintTo(const EffortCase& c, std::ostream* os) {
    *os << c.name;
}

class EffortRoundTrip : public ::testing::TestWithParam<EffortCase> {};

TEST_P(EffortRoundTrip, ExpandsExactlyWithValidBlocks) {
    std::mt19937 rng(20261225u);
    const Samples in = GetParam().make(rng);
    for (const std::int32_t effort : {1, 2}) {
        CodecFormat f = GetParam().format;
        f.effort = effort;
        const Coded coded = encodeSamples(in, f, nullptr, 0, 2);
        std::vector<BlockTrace> decoded;
        const Samples out = decodeSamples(coded.bytes, in.size(), f, &decoded);
        ASSERT_EQ(out, in) << "effort " << effort;
        ASSERT_EQ(decoded.size(), coded.blocks.size());
        const std::int32_t capacity = blockCapacity(f.rate);
        for (std::size_t b = 0; b < decoded.size(); ++b) {
            EXPECT_EQ(decoded[b].layout, coded.blocks[b].layout) << b;
            EXPECT_EQ(decoded[b].orders, coded.blocks[b].orders) << b;
            EXPECT_EQ(decoded[b].shifts, coded.blocks[b].shifts) << b;
            const std::int32_t length = coded.blocks[b].length;
            EXPECT_TRUE(length % kSubBlock == 0 && length >= kMinBlock && length <= capacity)
                << "block " << b << " of " << length;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EffortRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The runs and their plans go to other threads: what they decide must not depend on
// how many there are or how the samples come.
TEST(Effort, SameContainerWhateverTheThreadsAndCalls) {
    std::mt19937 rng(7);
    const Samples s = interleave(music(80000, rng), music(80000, rng));
    for (const std::int32_t effort : {1, 2}) {
        CodecFormat f{16, 2, 22050};
        f.effort = effort;
        const Coded alone = encodeSamples(s, f, nullptr, 0, 0);
        EXPECT_EQ(encodeSamples(s, f, nullptr, 4097, 3).bytes, alone.bytes) << effort;
        EXPECT_EQ(encodeSamples(s, f, nullptr, 1, 1).bytes, alone.bytes) << effort;
    }
}

TEST(Effort, HigherEffortsWriteSmallerContainers) {
    std::mt19937 rng(11);
    const Samples s = music(60000, rng);
    CodecFormat f{16, 1, 22050};
    const std::size_t plain = encodeSamples(s, f).bytes.size();
    f.effort = 1;
    const std::size_t one = encodeSamples(s, f).bytes.size();
    f.effort = 2;
    const std::size_t two = encodeSamples(s, f).bytes.size();
    EXPECT_LT(one, plain);
    EXPECT_LT(two, plain);
}

// The noise words put every slice in the open top shift class; the higher efforts bring
// them down, as the quiet words cost far less there and the noise no more.
TEST(Effort, TopShiftsComeDownAmongNoiseWords) {
    std::mt19937 rng(13);
    const Samples s = interleave(wordsOf24Bit(60000, rng), wordsOf24Bit(60000, rng));
    CodecFormat f{24, 2, 48000};
    const Coded plain = encodeSamples(s, f);
    for (const BlockTrace& b : plain.blocks) {
        for (const std::int32_t k : b.shifts) ASSERT_EQ(k, kShiftClasses - 1);
    }
    for (const std::int32_t effort : {1, 2}) {
        f.effort = effort;
        const Coded coded = encodeSamples(s, f);
        std::size_t lower = 0, all = 0;
        for (const BlockTrace& b : coded.blocks) {
            for (const std::int32_t k : b.shifts) lower += k < kShiftClasses - 1 ? 1 : 0;
            all += b.shifts.size();
        }
        EXPECT_GT(lower, all / 2) << effort;
        EXPECT_LT(coded.bytes.size(), plain.bytes.size() * 97 / 100) << effort;
    }
}

// Slices whose residuals only the higher shifts' models carry stay where those do; the
// rest come down, by no more than they may, and every slice stays codable.
TEST(Effort, LoweredShiftsKeepEveryResidualCodable) {
    std::mt19937 rng(17);
    constexpr std::int32_t kSlice = 256;
    constexpr std::int32_t kTop = kShiftClasses - 1;
    Samples r = wordsOf24Bit(8 * kSlice, rng);
    for (std::int32_t i = 6 * kSlice; i < 8 * kSlice; i += 7) r[i] = i % 2 ? 900000 : -900000;
    for (const std::int32_t mostDrop : {1, 2, 6}) {
        SegmentPlan seg;
        seg.length = 8 * kSlice;
        seg.slices = 8;
        for (std::int32_t& k : seg.shifts) k = kTop;
        const double before = pooledBits(seg, r.data());
        ASSERT_TRUE(lowerTopShifts(&seg, r.data(), mostDrop)) << mostDrop;
        EXPECT_LT(pooledBits(seg, r.data()), before) << mostDrop;
        for (std::int32_t s = 0; s < seg.slices; ++s) {
            const std::int32_t* rs = r.data() + s * kSlice;
            EXPECT_TRUE(codableAt(rs, kSlice, seg.shifts[s], s == 0 ? 0 : rs[-1])) << s;
            EXPECT_GE(seg.shifts[s], kTop - mostDrop) << s;
            // Below shift 8 no model carries 900000.
            EXPECT_TRUE(s < 6 ? seg.shifts[s] < kTop : seg.shifts[s] >= 8)
                << mostDrop << " " << s << ": " << seg.shifts[s];
        }
    }
    // Nothing at the top: nothing moves.
    SegmentPlan quiet;
    quiet.length = 8 * kSlice;
    quiet.slices = 8;
    for (std::int32_t& k : quiet.shifts) k = 3;
    EXPECT_FALSE(lowerTopShifts(&quiet, r.data(), 6));
    for (const std::int32_t k : quiet.shifts) EXPECT_EQ(k, 3);
}

// The refits of a lowered segment, other orders among them, keep only what costs less,
// and what they keep is what planning the predictor kept gives again.
TEST(Effort, LoweredRefitsKeepOnlyWhatCostsLess) {
    constexpr std::int32_t kMostDrop = 6;
    std::mt19937 rng(19);
    const std::int32_t n = 4096;
    const Samples z = wordsOf24Bit(static_cast<std::size_t>(kHistory + n), rng);
    const std::int32_t* seg = z.data() + kHistory;
    for (const std::int32_t rounds : {0, 1, 4}) {
        SegmentPlan plan;
        plan.length = n;
        // The word three back: the quiet words' own last one.
        plan.predictor.order = 6;
        plan.predictor.coefs[2] = 256;
        Samples r(static_cast<std::size_t>(n));
        planSegment(seg, false, 8, &plan, r.data());
        ASSERT_TRUE(lowerTopShifts(&plan, r.data(), kMostDrop));
        const double before = loweredBits(plan, r.data(), false);
        polishLowered(seg, false, 8, rounds, kMostDrop, &plan, r.data());
        EXPECT_LE(loweredBits(plan, r.data(), false), before) << rounds;
        SegmentPlan again = plan;
        Samples check(r.size());
        planSegment(seg, false, 8, &again, check.data());
        lowerTopShifts(&again, check.data(), kMostDrop);
        EXPECT_EQ(check, r) << rounds;
        EXPECT_EQ(std::vector<std::int32_t>(again.shifts, again.shifts + again.slices),
                  std::vector<std::int32_t>(plan.shifts, plan.shifts + plan.slices))
            << rounds;
    }
}

// ---- cuts ----

TEST(BlockCuts, EveryEndGivesBlocksTheFormatCarries) {
    struct Case {
        std::int32_t end, capacity;
    };
    const Case cases[] = {{256, 4096},   {320, 4096},        {448, 4096},  {512, 4096},
                          {576, 8192},   {4096, 4096},       {8256, 8192}, {32768, 4096},
                          {65536, 8192}, {65536 + 192, 8192}};
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        const Samples x = music(static_cast<std::size_t>(c.end + kHistory), rng);
        for (const std::int32_t effort : {1, 2}) {
            const std::vector<std::int32_t> lengths =
                chooseBlockLengths(x.data() + kHistory, c.end, c.capacity, 8, effort);
            ASSERT_FALSE(lengths.empty());
            EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), 0), c.end) << c.end;
            for (std::size_t k = 0; k < lengths.size(); ++k) {
                const std::int32_t n = lengths[k];
                EXPECT_TRUE(n >= kMinBlock && n <= c.capacity && n % kSubBlock == 0)
                    << c.end << ": " << n;
                if (k + 1 < lengths.size()) {
                    EXPECT_EQ(n % 256, 0) << c.end << ": " << n;
                }
            }
        }
    }
}

// A quiet tone that turns loud at a mark that is no multiple of any power of two
// length: the cut lands there, where the energy rule would have looked 256 samples on.
TEST(BlockCuts, CutWhereTheSignalChanges) {
    std::mt19937 rng(5);
    constexpr std::int32_t kChange = 5 * 1024 + 256;
    Samples x = noise(static_cast<std::size_t>(kHistory + 16384), -20, 20, rng);
    const Samples loud = noise(x.size(), -20000, 20000, rng);
    for (std::size_t i = kHistory + kChange; i < x.size(); ++i) x[i] = loud[i];
    for (const std::int32_t effort : {1, 2}) {
        const std::vector<std::int32_t> lengths =
            chooseBlockLengths(x.data() + kHistory, 16384, 4096, 8, effort);
        std::vector<std::int32_t> ends;
        std::partial_sum(lengths.begin(), lengths.end(), std::back_inserter(ends));
        EXPECT_NE(std::find(ends.begin(), ends.end(), kChange), ends.end()) << effort;
    }
}

// The cuts compare costs that differ by a few bits out of hundreds to thousands, each a
// half per sample of a log2: 3e-5 of error is a fraction of a bit on the longest block.
TEST(BlockCuts, QuickLog2FollowsLog2OverItsDomain) {
    for (const int exponent : {-1021, -300, -40, -1, 0, 1, 13, 40, 62, 100, 1022}) {
        for (std::int32_t step = 0; step <= 4096; ++step) {
            const double v = std::ldexp(1.0 + step / 4096.0, exponent);
            ASSERT_NEAR(quickLog2(v), std::log2(v), 3e-5) << v;
        }
    }
    // Powers of two are exact: the cuts' ties between equal ranges stay ties.
    for (const int exponent : {-5, 0, 7, 50}) {
        EXPECT_EQ(quickLog2(std::ldexp(1.0, exponent)), exponent);
    }
}

// ---- refits ----

TEST(WeightedFit, RecoversTheRecursionOfATone) {
    // z[i] = 2 cos(w) z[i-1] - z[i-2] holds for a sampled sine up to its rounding.
    const double period = 23.5;
    const Samples z = sine(2048 + 2, 20000, period);
    const std::vector<double> w(2048, 1.0);
    double a[2];
    ASSERT_TRUE(weightedFit(z.data() + 2, 2048, 2, w.data(), a));
    EXPECT_NEAR(a[0], 2 * std::cos(2 * M_PI / period), 1e-3);
    EXPECT_NEAR(a[1], -1.0, 1e-3);
    // Nothing to fit: no stable solution.
    const Samples zero(2048 + 2, 0);
    EXPECT_FALSE(weightedFit(zero.data() + 2, 2048, 2, w.data(), a));
}

// A resonance driven by sparse kicks: least squares on the autocorrelation is pulled by
// the kicks, the polish is not, and whatever it keeps is never worse than what it had.
TEST(Polish, KeepsOnlyWhatCostsLess) {
    std::mt19937 rng(9);
    const std::int32_t n = 2048;
    Samples z(static_cast<std::size_t>(kHistory + n));
    std::uniform_int_distribution<std::int32_t> small(-3, 3), kick(0, 63);
    double y1 = 0, y2 = 0;
    for (auto& v : z) {
        const double e = small(rng) + (kick(rng) == 0 ? 3000.0 : 0.0);
        const double y = 1.6 * y1 - 0.8 * y2 + e;
        y2 = y1;
        y1 = y;
        v = static_cast<std::int32_t>(std::lround(y));
    }
    const std::int32_t* seg = z.data() + kHistory;
    for (const std::int32_t rounds : {0, 1, 6}) {
        SegmentPlan plan;
        plan.length = n;
        plan.predictor.order = 2;
        plan.predictor.coefs[0] = 300;  // a poor start: 1.17 and -0.5 for 1.6 and -0.8
        plan.predictor.coefs[1] = -128;
        Samples r(static_cast<std::size_t>(n));
        planSegment(seg, false, 8, &plan, r.data());
        const double before = estimatedBits(plan, r.data(), false);
        polishSegment(seg, false, 8, rounds, &plan, r.data());
        const double after = estimatedBits(plan, r.data(), false);
        if (rounds == 0) {
            EXPECT_EQ(after, before);
        } else {
            EXPECT_LT(after, 0.9 * before) << rounds;
        }
        // The residuals kept are those of the predictor kept.
        SegmentPlan again = plan;
        Samples check(r.size());
        planSegment(seg, false, 8, &again, check.data());
        EXPECT_EQ(check, r) << rounds;
    }
}

}  // namespace
}  // namespace zolu::testing
