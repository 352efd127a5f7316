// The order-0 model's lookups as its counts and flags change, and the Laplace model's
// scaled magnitude: the fast forms against the plain ones beside them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "coding/arith.h"
#include "coding/laplace.h"
#include "coding/order0.h"
#include "coding_harness.h"

namespace zolu::testing {
namespace {

// The lookups read sums kept beside the counts as they change: after every symbol coded,
// across the rescales that halve them, in both directions, they equal the plain sums. The
// larger alphabet puts symbols spans apart, where a lookup walks whole spans.
TEST_F(CodingTest, Order0LookupsFollowTheCountsAsTheyChange) {
    for (const std::int32_t symbolCount : {65, 4097}) {
        SCOPED_TRACE(symbolCount);
        const auto n = static_cast<std::uint32_t>(symbolCount);
        Random rng(11);
        std::vector<std::int32_t> symbols;
        for (int i = 0; i < 2000; ++i) {
            symbols.push_back(static_cast<std::int32_t>(rng() % 4 == 0 ? rng() % n : rng() % 18));
        }
        const auto expectPlainSums = [n](const Order0Model& m) {
            for (std::uint32_t s = 0; s < n; ++s) {
                ASSERT_EQ(m.cumulative(s), m.cumulativePlain(s)) << "symbol " << s;
            }
            for (std::uint32_t c = 0; c < m.total(); c += 7) {
                std::uint32_t below = ~0u, plainBelow = ~0u;
                ASSERT_EQ(m.find(c, &below), m.findPlain(c, &plainBelow)) << "count " << c;
                ASSERT_EQ(below, plainBelow) << "count " << c;
            }
        };
        // A low limit: a rescale every hundred symbols or so.
        Order0Model encoder(symbolCount, 90, 10, 160);
        const Bytes coded = encodeEvents([&](ArithCoder* c) {
            encoder.init(c, 1);
            for (std::int32_t s : symbols) {
                encoder.encode(s, symbolCount - 1);
                expectPlainSums(encoder);
            }
        });
        Order0Model decoder(symbolCount, 90, 10, 160);
        decodeEvents(coded, [&](ArithCoder* c) {
            decoder.init(c, 0);
            for (std::int32_t s : symbols) {
                std::int32_t got = -1;
                decoder.decode(&got, symbolCount - 1);
                ASSERT_EQ(got, s);
                expectPlainSums(decoder);
            }
        });
    }
}

// Which symbols expansion has met, as a saved state gives them: `met(s)` is the flag of s.
struct MetTable {
    const char* name;
    std::int32_t symbols;
    std::function<std::uint16_t(std::uint32_t)> met;
};

std::vector<MetTable> metTables() {
    return {
        {"none_met", 4097, [](std::uint32_t) { return std::uint16_t{0}; }},
        {"all_met", 4097, [](std::uint32_t) { return std::uint16_t{1}; }},
        {"every_other", 4097, [](std::uint32_t s) { return static_cast<std::uint16_t>(s & 1); }},
        {"first_groups_whole", 4097,
         [](std::uint32_t s) { return static_cast<std::uint16_t>(s < 2048 ? 1 : 0); }},
        {"only_the_last", 4097,
         [](std::uint32_t s) { return static_cast<std::uint16_t>(s == 4096 ? 1 : 0); }},
        {"taken_twice_in_the_middle", 2049,
         [](std::uint32_t s) {
             return static_cast<std::uint16_t>(s % 1000 == 3 ? 2 : s % 3 == 0);
         }},
        {"scattered", 4097,
         [](std::uint32_t s) {
             return static_cast<std::uint16_t>((s * 2654435761u >> 27) % 3 == 0);
         }},
        {"small_alphabet", 17,
         [](std::uint32_t s) { return static_cast<std::uint16_t>(s % 5 == 0); }},
    };
}

// A model in expansion with the table's flags, loaded as a saved state.
std::unique_ptr<Order0Model> metModelOf(const MetTable& t, std::uint32_t* met) {
    const auto n = static_cast<std::uint32_t>(t.symbols);
    ModelState words;
    *met = 0;
    for (std::uint32_t s = 0; s < n; ++s) {
        const std::uint16_t flag = t.met(s);
        *met += flag != 0 ? 1 : 0;
        words.push_back(flag != 0 ? 1u | std::uint32_t{flag} << 16 : 0u);
    }
    ModelState state = {n, *met, 1, 0xFFFF, *met, 0, n};
    state.insert(state.end(), words.begin(), words.end());
    auto model = std::make_unique<Order0Model>(t.symbols, 0xFFFF, 0, 0xFFFF);
    model->init(nullptr, 0);
    StateReader in(state);
    EXPECT_TRUE(model->loadState(in));
    return model;
}

class UnseenLookups : public CodingParamTest<MetTable> {};

// The symbols not met yet, counted below every top and found by their index, at the
// edges of the groups of symbols, of the alphabet and of how many there are.
TEST_P(UnseenLookups, EqualThePlainScans) {
    std::uint32_t met = 0;
    const auto model = metModelOf(GetParam(), &met);
    const auto n = static_cast<std::uint32_t>(GetParam().symbols);
    const std::uint32_t unseen = n - met;
    Random rng(5);
    std::vector<std::int32_t> tops = {0, 1, static_cast<std::int32_t>(n) - 2,
                                      static_cast<std::int32_t>(n) - 1};
    std::vector<std::uint32_t> indices = {0, 1, unseen - 1, unseen, unseen + 1, 0xFFFFFFFFu};
    for (std::uint32_t edge = 1024; edge < n; edge += 1024) {
        tops.insert(tops.end(),
                    {static_cast<std::int32_t>(edge) - 1, static_cast<std::int32_t>(edge),
                     static_cast<std::int32_t>(edge) + 1});
        indices.insert(indices.end(), {edge / 2 - 1, edge / 2, edge - 1, edge});
    }
    for (int k = 0; k < 20; ++k) {
        tops.push_back(static_cast<std::int32_t>(rng() % n));
        indices.push_back(rng() % (unseen + 2));
    }
    for (std::uint32_t v = 0; v < unseen; v += 7) indices.push_back(v);
    for (std::int32_t top : tops) {
        ASSERT_EQ(model->unseenBelow(top), model->unseenBelowPlain(top)) << "top " << top;
    }
    for (std::uint32_t v : indices) {
        ASSERT_EQ(model->unseenAt(v), model->unseenAtPlain(v)) << "index " << v;
    }
}

INSTANTIATE_TEST_SUITE_P(Order0, UnseenLookups, ::testing::ValuesIn(metTables()), RowName());

// A symbol taken as new again and again (only from a stream no encoder wrote) counts its
// flag round to 0 in 16 bits, and is then unseen once more: here the last symbol, met
// 0xFFFF times, taken once more where no unseen symbol is left to take.
TEST_F(CodingTest, Order0FlagThatWrapsMakesItsSymbolUnseen) {
    constexpr std::uint32_t n = 17;
    ModelState state = {n, n, 0, 0xFFFF, n - 1, 0, n};  // no escapes yet: the next is new
    for (std::uint32_t s = 0; s < n; ++s) state.push_back(1u | (s == n - 1 ? 0xFFFFu : 1u) << 16);
    Order0Model model(static_cast<std::int32_t>(n), 0xFFFF, 0, 0xFFFF);
    decodeArbitrary(Bytes(64, 0x5A), [&](ArithCoder* c) {
        model.init(c, 0);
        StateReader in(state);
        ASSERT_TRUE(model.loadState(in));
        ASSERT_EQ(model.unseenAtPlain(0), n - 1);
        std::int32_t got = -1;
        model.decode(&got, static_cast<std::int32_t>(n) - 1);
        ASSERT_EQ(got, static_cast<std::int32_t>(n) - 1);
    });
    EXPECT_EQ(model.unseenBelowPlain(static_cast<std::int32_t>(n)), 1u);
    EXPECT_EQ(model.unseenBelow(static_cast<std::int32_t>(n)), 1u);
    EXPECT_EQ(model.unseenAt(0), n - 1);
    EXPECT_EQ(model.unseenAt(0), model.unseenAtPlain(0));
}

// The Laplace model hands out the magnitude shifted down beside the value, worked out
// from its parts before they are added up: it is |value| >> down for every down.
TEST_F(CodingTest, LaplaceScaledMagnitudeIsTheMagnitudeShiftedDown) {
    for (std::int32_t shift = 0; shift <= 10; ++shift) {
        SCOPED_TRACE(::testing::Message() << "shift " << shift);
        Random rng(static_cast<std::uint32_t>(shift));
        const std::int32_t escape = 24;
        const std::int32_t largest = (0x1FFFF >> shift) << shift;
        std::vector<std::int32_t> values = {
            0, 1, -1, largest, -largest, 1 << shift, (1 << shift) + 1};
        for (int i = 0; i < 2000; ++i) {
            const std::int32_t m =
                static_cast<std::int32_t>(rng() % (i % 10 == 0 ? largest : 64u << shift));
            values.push_back(i % 2 == 0 ? m : -m);
        }
        LaplaceModel encoder(shift, escape);
        const Bytes coded = encodeEvents([&](ArithCoder* c) {
            encoder.init(c, 1);
            for (std::int32_t v : values) encoder.encode(v);
        });
        LaplaceModel decoder(shift, escape);
        decodeEvents(coded, [&](ArithCoder* c) {
            decoder.init(c, 0);
            for (std::size_t i = 0; i < values.size(); ++i) {
                const std::int32_t down =
                    static_cast<std::int32_t>(i % static_cast<std::size_t>(shift + 1));
                std::uint32_t scaled = ~0u;
                const std::int32_t v = withDecoder(
                    c, [&](DecoderRegs& r) { return decoder.decodeValue(r, down, &scaled); });
                ASSERT_EQ(v, values[i]) << "value " << i;
                ASSERT_EQ(scaled, static_cast<std::uint32_t>(std::abs(v)) >> down) << "value " << i;
            }
        });
        encoder.finish();
        decoder.finish();
    }
}

}  // namespace
}  // namespace zolu::testing
