// The frequency tree against plain counts: lookups, updates with wrapping deltas and the
// search by count, for the alphabet sizes the models use.
#include "coding/frequency_tree.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "coding_harness.h"

namespace zolu::testing {
namespace {

class FrequencyTreeSizes : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(FrequencyTreeSizes, AgreesWithPlainCounts) {
    const std::uint32_t n = GetParam();
    std::mt19937_64 rng(testSeed() + n);
    std::vector<std::uint16_t> entries(n, 0);
    FrequencyTree tree{entries.data(), n};
    std::vector<std::uint32_t> counts(n, 0);
    std::uniform_int_distribution<std::uint32_t> symbol(0, n - 1);

    auto check = [&] {
        std::uint32_t below = 0;
        for (std::uint32_t s = 0; s < n; ++s) {
            ASSERT_EQ(tree.frequency(s), counts[s]) << "symbol " << s;
            ASSERT_EQ(tree.cumulative(s), below + counts[s]) << "symbol " << s;
            below += counts[s];
        }
        const std::uint32_t total = below;
        // Every count below the total belongs to exactly one symbol with a count.
        below = 0;
        for (std::uint32_t s = 0; s < n; ++s) {
            for (std::uint32_t c : {below, below + counts[s] / 2, below + counts[s] - 1}) {
                if (counts[s] == 0) break;
                std::uint32_t foundBelow = 0;
                ASSERT_EQ(tree.find(c, &foundBelow), s) << "count " << c;
                ASSERT_EQ(foundBelow, below) << "count " << c;
            }
            below += counts[s];
        }
        // Counts at or past the total, as a corrupt stream can produce, still give a symbol.
        for (std::uint32_t c : {total, total + 1, 65535u, 1000000u}) {
            std::uint32_t foundBelow = 0;
            ASSERT_LT(tree.find(c, &foundBelow), n) << "count " << c;
        }
    };

    for (int round = 0; round < 40; ++round) {
        // Grow: many small additions, some symbols much more often than others.
        for (int i = 0; i < 200; ++i) {
            std::uint32_t s = round % 2 == 0 ? symbol(rng) : symbol(rng) % (n / 2 + 1);
            auto d = static_cast<std::uint16_t>(1 + rng() % 5);
            tree.add(s, d);
            counts[s] += d;
        }
        check();
        if (HasFatalFailure()) return;
        // Halve from the top down with wrapping negative deltas, as the models rescale.
        for (std::uint32_t s = n; s-- > 0;) {
            std::uint16_t f = tree.frequency(s);
            tree.add(s, static_cast<std::uint16_t>(0u - f / 2u));
            counts[s] -= f / 2u;
        }
        check();
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(FrequencyTree, FrequencyTreeSizes,
                         ::testing::Values(2u, 3u, 4u, 5u, 8u, 9u, 16u, 17u, 256u, 257u, 4097u,
                                           8193u, 16385u),
                         [](const auto& row) { return numberedName("n", row.param); });

// Sums wrap at 16 bits, like the counts of the format.
TEST(FrequencyTree, ArithmeticWrapsAtSixteenBits) {
    std::vector<std::uint16_t> entries(4, 0);
    FrequencyTree tree{entries.data(), 4};
    tree.add(1, 40000);
    tree.add(2, 30000);
    EXPECT_EQ(tree.frequency(1), 40000);
    EXPECT_EQ(tree.frequency(2), 30000);
    EXPECT_EQ(tree.cumulative(2), (40000 + 30000) & 0xFFFF);
    tree.add(2, static_cast<std::uint16_t>(0u - 30001u));
    EXPECT_EQ(tree.frequency(2), 0xFFFF);
}

}  // namespace
}  // namespace zolu::testing
