// Predictor analysis, integer prediction and the layout choice.
#include "audio/lpc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "audio/layout.h"
#include "audio/plan.h"

namespace zolu {
namespace {

// The segment in a buffer of exactly its size, so that a read outside it is caught by
// the address sanitizer.
Predictor analyseExactly(const std::vector<std::int32_t>& x, std::int32_t scale = 256) {
    auto copy = std::make_unique<std::int32_t[]>(x.size());
    std::copy(x.begin(), x.end(), copy.get());
    return analyse(copy.get(), static_cast<std::int32_t>(x.size()), scale);
}

// Recomputes the order-0 estimate, n/2 * log2(0.24023 * e/n) rounded down, as a yardstick for the
// tests. 1024 samples of 1 give 512 * -2.0575, so -1054. At least one sample must be nonzero:
// log2(0) is minus infinity, which has no integer value to cast to.
std::int32_t orderZeroCost(const std::vector<std::int32_t>& x) {
    double e = 0;
    for (std::int32_t v : x) e += static_cast<double>(v) * v;
    double n = static_cast<double>(x.size());
    return static_cast<std::int32_t>(std::floor(n * 0.5 * std::log2(0.24023 * e / n)));
}

TEST(Analysis, AllZeroSegmentIsFree) {
    Predictor p = analyseExactly(std::vector<std::int32_t>(256, 0));
    EXPECT_EQ(p.order, 0);
    // Silence has a cost of exactly 0, as the logarithm of its zero energy would not be finite.
    EXPECT_EQ(p.cost, 0);
}

TEST(Analysis, WhiteNoiseGainsNothingWorthCoding) {
    // The C++ standard fixes this generator's output for a given seed, so taking the remainder
    // directly gives the same samples with every standard library; the distribution classes don't
    // promise that.
    std::mt19937 rng(7);
    std::vector<std::int32_t> x(4096);
    for (auto& v : x) v = static_cast<std::int32_t>(rng() % 20001) - 10000;
    Predictor p = analyseExactly(x);
    // An order is taken only when its estimate is no worse than the best so far, and
    // noise leaves nothing to predict: the estimate stays at the order-0 figure.
    EXPECT_LE(p.cost, orderZeroCost(x));
    // A finite run of noise shows slight correlation by chance, so a few units of gain are
    // allowed.
    EXPECT_GE(p.cost, orderZeroCost(x) - 8);
    EXPECT_LE(p.order, 6);
}

TEST(Analysis, QuietSegmentCostsLessThanNothing) {
    std::vector<std::int32_t> x(1024);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::int32_t>(i % 3) - 1;
    // The samples repeat -1, 0, 1 with a mean square near 2/3, so the order-0 figure is already
    // -1353.
    EXPECT_LT(analyseExactly(x).cost, 0);
}

TEST(Analysis, SineIsPredictedByTwoCoefficients) {
    // A pure tone obeys x[i] = 2 cos(w) x[i-1] - x[i-2].
    const double w = 2 * M_PI / 64;
    std::vector<std::int32_t> x(2048);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<std::int32_t>(std::lround(20000 * std::sin(w * static_cast<double>(i))));
    }
    Predictor p = analyseExactly(x);
    // Stops the test here if the order is lower, since the checks below read two coefficients.
    ASSERT_GE(p.order, 2);
    // Coefficients are scaled by 256, the default of analyseExactly: here about 509.5 and -256.
    // The tolerance absorbs the rounding of the samples.
    EXPECT_NEAR(p.coefs[0], 2 * std::cos(w) * 256, 3);
    EXPECT_NEAR(p.coefs[1], -256, 3);
    EXPECT_LT(p.cost, orderZeroCost(x) / 2);
}

TEST(Analysis, RichSignalReachesTheHighestOrder) {
    std::mt19937 rng(11);
    std::vector<std::int32_t> x(8192);
    // Each sine needs two coefficients, so 22 of them call for about 44. Their sum stays within 22
    // * 1200 = 26400.
    std::vector<double> freq(22), phase(22);
    for (std::size_t k = 0; k < freq.size(); ++k) {
        freq[k] = 0.01 + 0.45 * (static_cast<double>(rng()) / 4294967296.0);
        phase[k] = static_cast<double>(rng()) / 4294967296.0 * 6.28;
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = 0;
        for (std::size_t k = 0; k < freq.size(); ++k) {
            v += 1200 * std::sin(2 * M_PI * freq[k] * static_cast<double>(i) + phase[k]);
        }
        x[i] = static_cast<std::int32_t>(std::lround(v));
    }
    Predictor p = analyseExactly(x);
    EXPECT_GE(p.order, 38);
    EXPECT_LE(p.order, kMaxOrder);
}

TEST(Analysis, ExactlyPredictableSegmentStops) {
    // A straight line: the error of order 2 is zero and the search ends there.
    std::vector<std::int32_t> x(512);
    // The cast comes before the subtraction so that the first values go negative instead of
    // wrapping as unsigned; the line runs from -700 to 833.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::int32_t>(3 * i) - 700;
    Predictor p = analyseExactly(x);
    EXPECT_GE(p.order, 1);
    EXPECT_LE(p.order, 8);
}

// ---- prediction ----

struct PredictionCase {
    // With one coefficient, expected is (coef * previous + 2^(shift-1)) >> shift, rounding down:
    // 128 + 128 = 256 gives 1, while -129 + 128 = -1 gives -1.
    std::int32_t coef, previous, shift, expected;
};

TEST(Prediction, RoundsHalfUpAndWraps) {
    const PredictionCase cases[] = {
        {1, 128, 8, 1},
        {1, 127, 8, 0},
        {1, -128, 8, 0},
        {1, -129, 8, -1},
        {1, 64, 7, 1},
        {1, 63, 7, 0},
        {1, -65, 7, -1},
        {256, -32768, 8, -32768},
        // 2^31 wraps to -2^31 instead of overflowing.
        {65536, 32768, 8, static_cast<std::int32_t>(0x80000080u) >> 8},
    };
    for (const auto& c : cases) {
        // The pointer passed is the position to predict, and the history lies just before it.
        std::int32_t z[2] = {c.previous, 0};
        EXPECT_EQ(predict(z + 1, 1, &c.coef, c.shift), c.expected)
            << c.coef << " x " << c.previous << " >> " << c.shift;
    }
    std::int32_t none = 0;
    std::int32_t z[1] = {12345};
    // With order 0 the result is 0 whatever the history holds.
    EXPECT_EQ(predict(z + 1, 0, &none, 8), 0);
}

// ---- layout choice ----

struct LayoutCase {
    const char* what;
    // Slot 0 is the whole block, 1 and 2 its halves, 3 to 6 its quarters; slots 7 to 13 repeat
    // this for the difference.
    std::int32_t costs[kAnalysisSlots];
    std::int32_t expected;
};

// A layout costs the sum of its segments, and a later one must be strictly cheaper to win. In
// "half then quarters", 10 + 4 + 4 = 18 beats 30. Layouts from 6 up are the same splits using the
// difference slots.
TEST(Layout, CheapestWinsAndTiesKeepTheEarlier) {
    const LayoutCase cases[] = {
        {"all equal", {10, 5, 5, 3, 3, 3, 3, 10, 5, 5, 3, 3, 3, 3}, 0},
        {"halves tie the whole", {10, 4, 6, 9, 9, 9, 9, 20, 20, 20, 20, 20, 20, 20}, 0},
        {"halves cheaper", {10, 4, 5, 9, 9, 9, 9, 20, 20, 20, 20, 20, 20, 20}, 1},
        {"half then quarters", {30, 10, 20, 9, 9, 4, 4, 90, 90, 90, 90, 90, 90, 90}, 2},
        {"quarters then half", {30, 20, 10, 4, 4, 9, 9, 90, 90, 90, 90, 90, 90, 90}, 3},
        {"four quarters", {30, 20, 20, 4, 4, 4, 4, 90, 90, 90, 90, 90, 90, 90}, 5},
        {"difference ties level", {10, 9, 9, 9, 9, 9, 9, 10, 9, 9, 9, 9, 9, 9}, 0},
        {"difference whole", {10, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 6},
        {"difference halves", {50, 50, 50, 50, 50, 50, 50, 40, 10, 10, 50, 50, 50, 50}, 7},
        {"difference half, quarters", {50, 50, 50, 50, 50, 50, 50, 40, 10, 30, 50, 50, 5, 5}, 8},
        {"difference quarters, half", {50, 50, 50, 50, 50, 50, 50, 40, 30, 10, 5, 5, 50, 50}, 9},
        {"difference four quarters", {50, 50, 50, 50, 50, 50, 50, 40, 30, 30, 5, 5, 5, 5}, 11},
        {"negative costs", {-10, -6, -6, -1, -1, -1, -1, -11, -5, -5, 0, 0, 0, 0}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseLayout(c.costs), c.expected) << c.what;
}

TEST(Layout, SegmentsCoverTheBlockInOrder) {
    for (std::int32_t layout = 0; layout < kLayouts; ++layout) {
        const Layout& l = layoutSplit(layout);
        std::int32_t next = 0;
        for (std::int32_t s = 0; s < l.segments; ++s) {
            // Each segment must start where the previous one ended, which rules out gaps and
            // overlaps; a half and two quarters start at 0, 2 and 3.
            EXPECT_EQ(l.segment[s].startQuarter, next) << "layout " << layout;
            next += l.segment[s].lengthQuarters;
        }
        EXPECT_EQ(next, 4) << "layout " << layout;
    }
}

}  // namespace
}  // namespace zolu
