// The arithmetic coder's shortcuts held to the plain rules: the interval divisions by
// reciprocals against the exact quotients, the renormalisation step count against the
// rule applied one step at a time, and the stream bits a resumed expansion starts from.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "coding/arith.h"

namespace zolu::testing {
namespace {

constexpr std::int32_t kTop = (1 << kCoderBits) - 1;
constexpr std::int32_t kHalf = 1 << (kCoderBits - 1);
constexpr std::int32_t kQuarter = kHalf / 2;

// The interval divisions multiply by reciprocals instead of dividing; the quotients must
// be the exact floors for every total and count the models can pass and every width the
// interval can have, the widest (0 .. kTop) and the narrowest included.
TEST(IntervalDivision, EqualsTheExactQuotientsForEveryTotal) {
    using arith_detail::Interval;
    const std::uint32_t widths[] = {0x8002,  0x8003,         0xAAAB,         0xFFFF,    0x10000,
                                    0x10001, kFullRange - 2, kFullRange - 1, kFullRange};
    std::mt19937 rng(7);
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    for (std::uint32_t total = 1; total < 0x8000; ++total) {
        for (std::uint32_t width : widths) {
            const std::uint32_t low = width == kFullRange ? 0 : below(kFullRange - width);
            const Interval v{low, low + width - 1};
            const std::uint32_t ends[] = {1, total, total - total / 2, 1 + below(total)};
            for (std::uint32_t end : ends) {
                const std::uint32_t cumLow = end == total ? below(total) : end - 1;
                const Interval got = arith_detail::divide(v, cumLow, end - cumLow, total, 0);
                std::uint64_t high = low + std::uint64_t{end} * width / total - 1;
                std::uint64_t lowEnd = low + std::uint64_t{cumLow} * width / total;
                high = std::min<std::uint64_t>(high, v.high);
                if (lowEnd >= high) lowEnd = high - 1;
                ASSERT_EQ(got.high, high)
                    << "total " << total << " width " << width << " end " << end;
                ASSERT_EQ(got.low, lowEnd)
                    << "total " << total << " width " << width << " cum " << cumLow;
            }
            // A decision with count0 of sum = total + 1 (count1 >= 1).
            const std::uint32_t count0 = total;
            const std::uint32_t counts1[] = {1, 1 + below(0x7FFF)};
            for (std::uint32_t count1 : counts1) {
                const std::uint64_t sum = std::uint64_t{count0} + count1;
                std::uint64_t split = low + std::uint64_t{count0} * width / sum;
                if (split >= v.high) split = v.high - 1;
                ASSERT_EQ(arith_detail::splitPoint(v, count0, count1), split)
                    << "count0 " << count0 << " count1 " << count1 << " width " << width;
            }
        }
    }
}

// The count of renormalisation steps, taken in one go, against the rule applied one step
// at a time: for ends on and beside every power-of-two boundary, where settling stops and
// underflows start and stop, and for random ones.
TEST(Renormalisation, StepCountEqualsTheStepByStepRule) {
    std::vector<std::uint32_t> ends;
    for (int k = 0; k <= 16; ++k) {
        for (std::uint32_t q = 0; q <= 8; ++q) {
            for (int d = -2; d <= 2; ++d) {
                const std::int64_t v = (std::int64_t{q} << k) + d;
                if (v >= 0 && v <= kTop) ends.push_back(static_cast<std::uint32_t>(v));
            }
            ends.push_back(static_cast<std::uint32_t>(kTop) >> k);
            ends.push_back(static_cast<std::uint32_t>(kTop - (kTop >> k)));
        }
    }
    std::mt19937 rng(11);
    for (int i = 0; i < 300; ++i) ends.push_back(static_cast<std::uint32_t>(rng() % (kTop + 1)));
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    auto stepByStep = [](std::int32_t low, std::int32_t high) {
        int steps = 0;
        for (;;) {
            if (high < kHalf) {
            } else if (low >= kHalf) {
                low -= kHalf;
                high -= kHalf;
            } else if (low >= kQuarter && high < kHalf + kQuarter) {
                low -= kQuarter;
                high -= kQuarter;
            } else {
                return steps;
            }
            low = 2 * low;
            high = 2 * high + 1;
            ++steps;
        }
    };
    for (std::uint32_t low : ends) {
        for (std::uint32_t high : ends) {
            if (low >= high) continue;
            ASSERT_EQ(arith_detail::renormalisationSteps(low, high),
                      stepByStep(static_cast<std::int32_t>(low), static_cast<std::int32_t>(high)))
                << std::hex << "low " << low << " high " << high;
        }
    }
}

// Bits of a byte run, most significant first, with zeros past either end.
TEST(StreamBits, ReadsAnyRunOfBitsMostSignificantFirst) {
    const std::uint8_t bytes[] = {0xA5, 0x0F, 0x80};
    struct Case {
        std::int64_t position;
        int n;
        std::uint32_t want;
    } const cases[] = {
        {0, 8, 0xA5},  {4, 8, 0x50},    {6, 6, 0x10}, {8, 9, 0x1F},        {0, 17, 0x14A1F},
        {12, 8, 0xF8}, {16, 12, 0x800}, {-2, 4, 0x2}, {0, 32, 0xA50F8000}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bitsAt(bytes, c.position, c.n), c.want) << c.position << " " << c.n;
    }
}

}  // namespace
}  // namespace zolu::testing
