// The fast paths of the coder and the models against the plain forms beside them: the
// same decisions, the same registers, the same stream words taken, the same symbols, on
// intervals and count tables at the edges of what the coder and the models allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "coding/arith.h"
#include "coding/laplace.h"
#include "coding/order0.h"
#include "coding_harness.h"

namespace zolu::testing {
namespace {

constexpr std::uint32_t kTop = kFullRange - 1;
constexpr std::uint32_t kHalf = kFullRange / 2;
constexpr std::uint32_t kQuarter = kFullRange / 4;
constexpr std::uint32_t kThreeQuarters = kHalf + kQuarter;
constexpr std::uint32_t kNarrowest = kQuarter + 2;  // the narrowest interval between decisions

// An expanding coder's registers: the interval [low, low + range - 1], the code `offset`
// above low (modulo 2^kCoderBits), and `held` stream bits below it.
struct RegsCase {
    std::uint32_t low, range, offset;
    int held;
    std::uint32_t heldBits;
};

std::ostream& operator<<(std::ostream& os, const RegsCase& c) {
    return os << std::hex << "low " << c.low << " range " << c.range << " offset " << c.offset
              << std::dec << " held " << c.held;
}

// The interval is one a compression can leave between decisions.
bool betweenDecisions(const RegsCase& c) {
    const std::uint32_t high = c.low + c.range - 1;
    return c.low < kHalf && high >= kHalf && high <= kTop &&
           (c.low < kQuarter || high >= kThreeQuarters);
}

DecoderRegs regsOf(const RegsCase& c, ArchiveStream* stream) {
    const std::uint64_t held =
        c.held == 0 ? 0 : std::uint64_t{c.heldBits} & ((std::uint64_t{1} << c.held) - 1);
    return {c.low, c.held,
            (std::uint64_t{c.offset & kTop} << arith_detail::kPlaceShift) |
                held << (arith_detail::kPlaceShift - c.held),
            c.range, stream};
}

// What a decoding operation leaves: its result, the registers and the words it fetched.
struct Outcome {
    std::uint32_t result, low, range;
    std::uint64_t place;
    std::int32_t held;
    std::int64_t fetched;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << std::hex << "result " << o.result << " low " << o.low << " range " << o.range
              << " place " << o.place << std::dec << " held " << o.held << " fetched " << o.fetched;
}

// Intervals where the coder's invariants hold and at their edges: low below a half, high
// from a half up, never both in the middle half, down to the narrowest; then some that
// only a stream no encoder wrote leaves, narrower and with the code beyond high.
std::vector<RegsCase> regsCases() {
    std::vector<RegsCase> cases;
    Random rng(23);
    const std::uint32_t lows[] = {
        0, 1, kQuarter - 2, kQuarter - 1, kQuarter, kQuarter + 1, kHalf - 2, kHalf - 1};
    const std::uint32_t highs[] = {
        kHalf, kHalf + 1, kThreeQuarters - 1, kThreeQuarters, kThreeQuarters + 1, kTop - 1, kTop};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> intervals;
    for (std::uint32_t low : lows) {
        for (std::uint32_t high : highs) {
            if (low >= kQuarter && high < kThreeQuarters) continue;
            intervals.emplace_back(low, high - low + 1);
        }
    }
    for (int i = 0; i < 40; ++i) {
        const std::uint32_t low = rng() % kHalf;
        const std::uint32_t high =
            std::max(low < kQuarter ? kHalf : kThreeQuarters, kHalf + rng() % kHalf);
        intervals.emplace_back(low, high - low + 1);
    }
    for (int i = 0; i < 20; ++i) {  // outside the invariants
        const std::uint32_t low = rng() % (kTop - 2);
        intervals.emplace_back(low, 2 + rng() % std::min<std::uint32_t>(kTop - low, 0x400));
    }
    for (auto [low, range] : intervals) {
        const std::uint32_t offsets[] = {0,         1,         range / 2 - 1, range / 2,
                                         range - 2, range - 1, rng() % range, range + rng() % 64};
        int k = 0;
        for (std::uint32_t offset : offsets) {
            // Few held bits make a long renormalisation fetch the next word.
            const int held =
                k++ % 3 == 0 ? static_cast<int>(rng() % 4) : static_cast<int>(rng() % 33);
            cases.push_back({low, range, offset, held, static_cast<std::uint32_t>(rng())});
        }
    }
    return cases;
}

// The splits a decision is asked for on an interval of `range`: the narrowest shares, the
// widest, the even one and the clamped one of a share.
std::vector<std::uint32_t> splitsOf(std::uint32_t range, Random& rng) {
    std::vector<std::uint32_t> s = {1, 2, range / 2, range - 2, range - 1, 1 + rng() % (range - 1)};
    s.erase(
        std::remove_if(s.begin(), s.end(), [&](std::uint32_t v) { return v == 0 || v >= range; }),
        s.end());
    return s;
}

// Runs decoding operations on the registers of every case, each on its own stream of the
// same random words, so that the words a renormalisation fetches are compared too.
class DecoderForms : public CodingTest {
  protected:
    using Op = std::function<std::uint32_t(DecoderRegs&)>;

    void SetUp() override {
        Random rng(5);
        Bytes words(1 << 20);
        for (auto& b : words) b = static_cast<std::uint8_t>(rng());
        mem.put("words.zol", words);
    }

    // The outcomes of `ops` on one case, one stream each, all opened on the same words. The
    // streams stand at the same word while the forms agree, and the first case on which
    // they do not ends the test.
    std::vector<Outcome> outcomes(const RegsCase& c, const std::vector<Op>& ops) {
        while (streams_.size() < ops.size()) {
            streams_.push_back(std::make_unique<ArchiveStream>());
            EXPECT_EQ(open(streams_.back().get(), "words.zol"), 0);
        }
        std::vector<Outcome> got;
        for (std::size_t i = 0; i < ops.size(); ++i) {
            ArchiveStream* s = streams_[i].get();
            DecoderRegs r = regsOf(c, s);
            const std::int64_t before = s->codedBytes;
            const std::uint32_t result = ops[i](r);
            got.push_back({result, r.low, r.range, r.place, r.held, s->codedBytes - before});
        }
        return got;
    }

    std::vector<std::unique_ptr<ArchiveStream>> streams_;
};

// decideAt and decideExpecting (either way it expects) make the decision decideAtPlain
// makes, at every split, on every interval.
TEST_F(DecoderForms, DecisionsEqualThePlainDecision) {
    Random rng(31);
    for (const RegsCase& c : regsCases()) {
        for (std::uint32_t s : splitsOf(c.range, rng)) {
            const std::vector<Op> ops = {
                [s](DecoderRegs& r) {
                    return static_cast<std::uint32_t>(arith_detail::decideAtPlain(r, s));
                },
                [s](DecoderRegs& r) {
                    return static_cast<std::uint32_t>(arith_detail::decideAt(r, s));
                },
                [s](DecoderRegs& r) {
                    return static_cast<std::uint32_t>(arith_detail::decideExpecting<0>(r, s));
                },
                [s](DecoderRegs& r) {
                    return static_cast<std::uint32_t>(arith_detail::decideExpecting<1>(r, s));
                },
            };
            const std::vector<Outcome> got = outcomes(c, ops);
            for (std::size_t i = 1; i < got.size(); ++i) {
                ASSERT_EQ(got[i], got[0])
                    << "form " << i << ", " << c << std::hex << " split " << s;
            }
        }
    }
}

// A decision on a share worked out ahead decides as the decision on its counts, over the
// whole domain of decisionShare.
TEST_F(DecoderForms, SharesEqualTheirCounts) {
    Random rng(37);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> counts = {
        {1, 1},   {1, kShareableTotal - 2}, {kShareableTotal - 2, 1}, {3, 1}, {1, 3}, {6001, 3},
        {2, 6004}};
    for (int i = 0; i < 6; ++i) {
        const std::uint32_t c0 = 1 + rng() % (kShareableTotal - 2);
        counts.emplace_back(c0, 1 + rng() % (kShareableTotal - 1 - c0));
    }
    for (const RegsCase& c : regsCases()) {
        for (const auto& pair : counts) {
            // Named copies: lambdas cannot capture a structured binding before C++20's fix.
            const std::uint32_t c0 = pair.first, c1 = pair.second;
            const std::uint64_t share = decisionShare(c0, c1);
            const std::vector<Op> ops = {
                [=](DecoderRegs& r) { return static_cast<std::uint32_t>(decodeBit(r, c0, c1)); },
                [=](DecoderRegs& r) { return static_cast<std::uint32_t>(decodeBitAt(r, share)); },
                [=](DecoderRegs& r) {
                    return static_cast<std::uint32_t>(decodeBitAt<0>(r, share));
                },
                [=](DecoderRegs& r) {
                    return static_cast<std::uint32_t>(decodeBitAt<1>(r, share));
                },
            };
            const std::vector<Outcome> got = outcomes(c, ops);
            for (std::size_t i = 1; i < got.size(); ++i) {
                ASSERT_EQ(got[i], got[0])
                    << "form " << i << ", " << c << " counts " << c0 << " " << c1;
            }
        }
    }
}

// A uniform value of 2^bits on the interval's width is the uniform value of that total.
TEST_F(DecoderForms, PowersOfTwoEqualTheUniformValue) {
    for (const RegsCase& c : regsCases()) {
        for (int bits = 0; bits <= 14; ++bits) {
            const std::vector<Op> ops = {
                [=](DecoderRegs& r) { return decodeUniform(r, std::uint32_t{1} << bits); },
                [=](DecoderRegs& r) { return decodeUniformBits(r, bits); },
            };
            const std::vector<Outcome> got = outcomes(c, ops);
            ASSERT_EQ(got[1], got[0]) << c << " bits " << bits;
        }
    }
}

// A decision followed by a uniform value, with the division started before the
// decision's renormalisation, leaves what the two plain calls leave: for every width of
// the value, on shares even and lopsided (the narrow side below 2^bits takes the plain
// path), on every interval, with few bits held so that renormalisations fetch.
TEST_F(DecoderForms, DecisionThenUniformBitsEqualsTheTwoCalls) {
    const std::pair<std::uint32_t, std::uint32_t> counts[] = {
        {1, 1}, {7, 5}, {3000, 2900}, {1, 6000}, {6000, 1}, {1, kShareableTotal - 2}};
    for (const RegsCase& c : regsCases()) {
        for (const auto& [c0, c1] : counts) {
            const std::uint64_t share = decisionShare(c0, c1);
            for (int bits = 1; bits <= 14; ++bits) {
                const std::vector<Op> ops = {
                    [=](DecoderRegs& r) {
                        const auto bit = static_cast<std::uint32_t>(decodeBitAt(r, share));
                        return bit | decodeUniformBits(r, bits) << 1;
                    },
                    [=](DecoderRegs& r) {
                        std::uint32_t v = ~0u;
                        const auto bit = static_cast<std::uint32_t>(
                            decodeBitThenUniformBits(r, share, bits, &v));
                        return bit | v << 1;
                    },
                };
                const std::vector<Outcome> got = outcomes(c, ops);
                ASSERT_EQ(got[1], got[0]) << c << " counts " << c0 << " " << c1 << " bits " << bits;
            }
        }
    }
}

// The same on the compressing side: the registers after a decision on a share, or a
// power-of-two uniform value, are those after the plain call.
TEST(EncoderForms, SharesAndPowersOfTwoEqualTheirCounts) {
    Random rng(41);
    struct Regs {
        std::uint32_t low, range;
        std::uint64_t value;
        std::int32_t tailBits;
        bool operator==(const Regs&) const = default;
    };
    auto run = [](const RegsCase& c, std::uint64_t tail, int tailBits, auto op) {
        ArithCoder coder;  // the words a renormalisation settles stay with it
        EncoderRegs r{c.low, c.range, (tail << 16) + c.low, tailBits, &coder};
        op(r);
        return Regs{r.low, r.range, r.value, r.tailBits};
    };
    for (const RegsCase& c : regsCases()) {
        // A compression never leaves these intervals; the offsets only vary the cases.
        if (!betweenDecisions(c) || c.offset >= c.range) continue;
        const int tailBits = 1 + static_cast<int>(c.offset % 24);
        const std::uint64_t tail = rng() & ((std::uint64_t{1} << tailBits) - 1);
        const std::uint32_t c0 = 1 + rng() % 6000, c1 = 1 + rng() % (kShareableTotal - 1 - c0);
        const int bits = static_cast<int>(c.offset % 15);
        const std::uint32_t v = static_cast<std::uint32_t>(rng()) & ((1u << bits) - 1);
        for (int bit = 0; bit < 2; ++bit) {
            EXPECT_EQ(run(c, tail, tailBits,
                          [&](EncoderRegs& r) { encodeBitAt(r, bit, decisionShare(c0, c1)); }),
                      run(c, tail, tailBits, [&](EncoderRegs& r) { encodeBit(r, bit, c0, c1); }))
                << c << " counts " << c0 << " " << c1 << " bit " << bit;
        }
        EXPECT_EQ(
            run(c, tail, tailBits, [&](EncoderRegs& r) { encodeUniformBits(r, v, bits); }),
            run(c, tail, tailBits, [&](EncoderRegs& r) { encodeSymbol(r, v, 1, 1u << bits); }))
            << c << " value " << v << " bits " << bits;
    }
}

// Count tables an order-0 model can hold, with the lookups taken on them.
struct CountTable {
    const char* name;
    std::int32_t symbols;
    std::vector<std::pair<std::int32_t, std::uint16_t>> counts;  // (symbol, count); the rest 0
    std::int32_t fillFrom = 1 << 30;  // every symbol from here on has a count:
    std::uint16_t fillCount = 0;      // this one, or 0 for a random one in 1 .. 50
};

std::vector<CountTable> countTables() {
    return {
        {"two_symbols", 2, {{0, 1}, {1, 1}}},
        {"alone_in_the_last_run", 17, {{16, 7}}},
        {"first_and_last", 257, {{0, 3}, {256, 2}}},
        {"runs_of_zeros_between", 257, {{0, 5}, {1, 1}, {165, 9}, {170, 1}, {175, 40}, {256, 1}}},
        {"full_runs", 64, {}, 0},
        {"zero_runs_then_full_runs", 4097, {{4096, 30}}, 4000},
        {"one_count_each", 4097, {}, 0, 1},
        {"spans_apart",
         16385,
         {{0, 2}, {3, 1}, {70, 4}, {300, 6}, {4100, 3}, {9000, 1}, {16384, 2}}},
        {"past_the_near_runs", 4097, {{0, 40}, {63, 1}, {64, 9}, {255, 3}, {256, 5}, {4096, 1}}},
        {"total_below_2_14", 33, {{0, 8000}, {5, 8000}, {31, 382}, {32, 1}}},
        {"total_2_14", 33, {{0, 8000}, {5, 8000}, {31, 383}, {32, 1}}},
        {"total_above_2_14", 33, {{0, 8000}, {5, 8000}, {31, 384}, {32, 1}}},
        {"total_near_2_15", 5, {{0, 16000}, {1, 16000}, {4, 767}}},
        {"escape_heavy", 21, {{0, 900}, {1, 300}, {2, 20}, {20, 2500}}},
    };
}

// A model holding the table's counts, loaded as a saved state.
std::unique_ptr<Order0Model> modelOf(const CountTable& t, std::vector<std::uint16_t>* counts) {
    Random rng(static_cast<std::uint32_t>(t.symbols));
    counts->assign(static_cast<std::size_t>(t.symbols), 0);
    for (std::int32_t s = t.fillFrom; s < t.symbols; ++s) {
        (*counts)[static_cast<std::size_t>(s)] =
            t.fillCount != 0 ? t.fillCount : static_cast<std::uint16_t>(1 + rng() % 50);
    }
    for (auto [s, f] : t.counts) (*counts)[static_cast<std::size_t>(s)] = f;
    std::uint32_t total = 0, distinct = 0, last = 0;
    for (std::size_t s = 0; s < counts->size(); ++s) {
        total += (*counts)[s];
        if ((*counts)[s] != 0) {
            ++distinct;
            last = static_cast<std::uint32_t>(s);
        }
    }
    auto model = std::make_unique<Order0Model>(t.symbols, 0xFFFF, 0, 0xFFFF);
    model->init(nullptr, 0);
    ModelState state = {static_cast<std::uint32_t>(t.symbols), total, 1, 0xFFFF, distinct, last,
                        static_cast<std::uint32_t>(t.symbols)};
    for (std::uint16_t f : *counts) state.push_back(f | (f != 0 ? 1u << 16 : 0u));
    StateReader in(state);
    EXPECT_TRUE(model->loadState(in));
    EXPECT_EQ(model->total(), total);
    return model;
}

class Order0Lookups : public CodingParamTest<CountTable> {};

// cumulative and find against their plain forms, and both against the counts themselves:
// at every symbol's edges, before the first count and beyond the last.
TEST_P(Order0Lookups, CumulativeAndFindEqualThePlainForms) {
    std::vector<std::uint16_t> counts;
    const auto model = modelOf(GetParam(), &counts);
    std::vector<std::uint32_t> cs = {0, model->total() + 1u, 0x7FFF, 0xFFFF};
    std::uint32_t sum = 0;
    for (std::uint32_t s = 0; s < counts.size(); ++s) {
        sum += counts[s];
        ASSERT_EQ(model->cumulativePlain(s), sum) << "symbol " << s;
        ASSERT_EQ(model->cumulative(s), sum) << "symbol " << s;
        cs.insert(cs.end(), {sum - 1, sum, sum + 1});
    }
    for (std::uint32_t c : cs) {
        std::uint32_t want = 0;  // the first symbol whose counts pass c, else the last
        for (std::uint32_t p = counts[0]; p <= c && want + 1 < counts.size(); p += counts[++want]) {
        }
        std::uint32_t plainBelow = ~0u, below = ~0u;
        ASSERT_EQ(model->findPlain(c, &plainBelow), want) << "count " << c;
        ASSERT_EQ(plainBelow, model->cumulativePlain(want) - counts[want]) << "count " << c;
        ASSERT_EQ(model->find(c, &below), want) << "count " << c;
        ASSERT_EQ(below, plainBelow) << "count " << c;
    }
}

// locate and locatePlain find the symbol decodeCount's count names, with the counts
// below it and up to its end, for totals up to every top, at both ends of the interval
// and at each symbol's edges, on the widest and narrowest intervals and on some only a
// stream no encoder wrote leaves.
TEST_P(Order0Lookups, LocateEqualsFindOfTheDecodedCount) {
    std::vector<std::uint16_t> counts;
    const auto model = modelOf(GetParam(), &counts);
    Random rng(43);
    const auto n = static_cast<std::uint32_t>(counts.size());
    std::vector<std::uint32_t> tops = {n - 1, n / 2, 0};
    const std::uint32_t ranges[] = {kNarrowest, kNarrowest + 1, kHalf, kHalf + 1, kTop,
                                    kFullRange, kFullRange + 1, 2,     0};
    for (std::uint32_t top : tops) {
        const std::uint32_t total = top == n - 1 ? model->total() : model->cumulative(top);
        for (std::uint32_t range : ranges) {
            // The code at low, at high, at random, and just inside each symbol's share.
            std::vector<std::uint32_t> offsets = {0, range - 1, range, rng() % std::max(range, 1u)};
            for (std::uint32_t s = 0; s <= top && total != 0; ++s) {
                const std::uint64_t edge = std::uint64_t{model->cumulative(s)} * range / total;
                offsets.insert(offsets.end(), {static_cast<std::uint32_t>(edge),
                                               static_cast<std::uint32_t>(edge) - 1});
            }
            for (std::uint32_t offset : offsets) {
                if (offset > kTop) continue;
                const DecoderRegs r = regsOf({0, range, offset, 0, 0}, nullptr);
                std::uint32_t wantBelow = 0;
                const std::uint32_t want = model->findPlain(decodeCount(r, total), &wantBelow);
                std::uint32_t below = ~0u, end = ~0u;
                SCOPED_TRACE(::testing::Message() << "top " << top << " total " << total << std::hex
                                                  << " range " << range << " offset " << offset);
                ASSERT_EQ(model->locatePlain(r, total, &below, &end), want);
                ASSERT_EQ(below, wantBelow);
                ASSERT_EQ(end, wantBelow + counts[want]);
                below = end = ~0u;
                ASSERT_EQ(model->locate(r, total, &below, &end), want);
                ASSERT_EQ(below, wantBelow);
                ASSERT_EQ(end, wantBelow + counts[want]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Order0, Order0Lookups, ::testing::ValuesIn(countTables()), RowName());

}  // namespace
}  // namespace zolu::testing
