// The adaptive order-0 model: exact bits and exact coder calls for small cases, the
// halving of the counts, the growth of the limit, the symbol bound and random streams.
#include "coding/order0.h"

#include <gtest/gtest.h>

#include <random>

#include "coding_harness.h"

namespace zolu::testing {
namespace {

struct Shape {
    // The symbols run from 0 to symbols - 1.
    std::int32_t symbols;
    // The counts are halved once their total has reached the limit, and each halving adds
    // limitStep only while the limit is still below maxLimit. So maxLimit ends the growth but does
    // not cap the value: 100, 400, 1000 runs through 100, 500, 900 and 1300.
    std::uint16_t firstLimit, limitStep, maxLimit;
};
constexpr Shape kCodecShape4 = {4, 2000, 200, 8000};

// One event for the model. top is the highest symbol allowed at this point, so symbol must not
// exceed it, and the decoder must be given the same top because it is an argument on both sides. A
// top beyond the alphabet counts as the last symbol.
struct Coded {
    std::int32_t symbol, top;
};

// One sequence coded by a fresh model. In calls, symbolOp takes the start, the width and the total
// of the symbol's interval. bitOp takes the decision, 0 for known and 1 for new, then the weights
// of the two outcomes, which are the total of the counts and the escapes.
struct Order0Vector {
    const char* name;
    Shape shape;
    std::vector<Coded> events;
    ExpectedStream stream;       // may be empty
    std::vector<CoderOp> calls;  // the coder events the model must make; may be empty
};

// The table is a function-local static, built on the first call, so it does not depend on the
// order in which globals are initialised.
const std::vector<Order0Vector>& order0Vectors() {
    // In narrowed_alphabet, {5, 5} comes when symbols 2, 5 and 6 have counts 2, 2 and 1. The total
    // is 5 with 3 escapes, giving bitOp(0, 5, 3). Only counts up to top take part, 2 + 2 = 4, and
    // symbol 5 starts after the 2 of symbol 2, giving symbolOp(2, 2, 4). Then {3, 5} is new: 0, 1,
    // 3 and 4 are unseen below 5, so it is index 2 out of 4 + 1.
    static const std::vector<Order0Vector> vectors = {
        // The second symbol costs only the known-symbol decision; the third is new with
        // weights (2, 1) and index 0 of 3 unseen symbols.
        {"two_two_zero_two",
         kCodecShape4,
         {{2, 3}, {2, 3}, {0, 3}, {2, 3}},
         {"1001011011111111111111111", {0x96FFFF80}},
         {symbolOp(2, 1, 4), bitOp(0, 1, 1), bitOp(1, 2, 1), symbolOp(0, 1, 3), bitOp(0, 3, 2),
          symbolOp(1, 2, 3)}},
        {"first_symbol_uniform_below_top", {8, 2000, 200, 8000}, {{5, 6}}, {}, {symbolOp(5, 1, 7)}},
        // A known symbol is coded out of cumulative(top), a new one out of one more than
        // the unseen symbols below top, whether top itself was seen or not.
        {"narrowed_alphabet",
         {8, 2000, 200, 8000},
         {{5, 6}, {2, 3}, {5, 7}, {2, 4}, {6, 6}, {5, 5}, {3, 5}},
         {},
         {symbolOp(5, 1, 7), bitOp(1, 1, 1), symbolOp(2, 1, 4), bitOp(0, 2, 2), symbolOp(1, 1, 2),
          bitOp(0, 3, 2), symbolOp(0, 1, 1), bitOp(1, 4, 2), symbolOp(4, 1, 5), bitOp(0, 5, 3),
          symbolOp(2, 2, 4), bitOp(1, 6, 3), symbolOp(2, 1, 5)}},
        // Once every symbol has been seen, no known-or-new decision is coded.
        {"all_seen_codes_no_decision",
         {2, 2000, 200, 8000},
         {{0, 1}, {1, 1}, {0, 1}, {1, 1}},
         {},
         {symbolOp(0, 1, 2), bitOp(1, 1, 1), symbolOp(0, 1, 1), symbolOp(0, 1, 2),
          symbolOp(2, 1, 3)}},
        {"top_above_alphabet_is_clamped",
         kCodecShape4,
         {{3, 100}, {1, 1000}},
         {},
         {symbolOp(3, 1, 4), bitOp(1, 1, 1), symbolOp(1, 1, 3)}},
    };
    return vectors;
}

class Order0Vectors : public CodingParamTest<Order0Vector> {};

TEST_P(Order0Vectors, EncodeExactlyAndDecodeBack) {
    const Order0Vector& v = GetParam();
    const Shape& s = v.shape;
    Order0Model encoder(s.symbols, s.firstLimit, s.limitStep, s.maxLimit);
    // The second argument of init selects the direction, 1 for encoding and 0 for decoding.
    Bytes coded = encodeEvents([&](ArithCoder* c) {
        encoder.init(c, 1);
        for (const Coded& e : v.events) EXPECT_EQ(encoder.encode(e.symbol, e.top), 0);
    });
    expectStream(coded, v.stream);
    // The listed calls are made directly on a coder and the two outputs compared, so the check is
    // on bytes, not on a record of calls. That is why the first row can omit symbolOp(0, 1, 1)
    // after its second symbol: an interval of 1 out of 1 narrows nothing.
    if (!v.calls.empty()) {
        EXPECT_EQ(hexWords(coded),
                  hexWords(encodeEvents([&](ArithCoder* c) { encodeOps(c, v.calls); })));
    }

    Order0Model decoder(s.symbols, s.firstLimit, s.limitStep, s.maxLimit);
    decodeEvents(coded, [&](ArithCoder* c) {
        decoder.init(c, 0);
        for (const Coded& e : v.events) {
            // Starting from -1, which is no symbol, keeps a decode that stores nothing from
            // passing as symbol 0.
            std::int32_t got = -1;
            EXPECT_EQ(decoder.decode(&got, e.top), 0);
            EXPECT_EQ(got, e.symbol);
        }
    });
    // Equal symbols alone would not show that both sides adapted alike, so the statistics are
    // compared too, before finish ends the use of the models.
    EXPECT_EQ(decoder.total(), encoder.total());
    EXPECT_EQ(decoder.escapes(), encoder.escapes());
    EXPECT_EQ(decoder.distinct(), encoder.distinct());
    encoder.finish();
    decoder.finish();
}

INSTANTIATE_TEST_SUITE_P(Order0, Order0Vectors, ::testing::ValuesIn(order0Vectors()), RowName());

// The halving of the counts, observed after the call that triggers it (which then adds
// its own symbol).
struct Rescale {
    const char* name;
    Shape shape;
    std::vector<std::int32_t> before;  // symbols coded before; their count reaches the limit
    // Escapes just before the trigger. In these rows it equals the number of different symbols in
    // before, as no halving has happened yet.
    std::uint16_t escapesBefore;
    std::int32_t trigger;               // the next symbol
    std::vector<std::uint16_t> counts;  // every count after the trigger
    // Both values are taken after the trigger, so a trigger that is new to the model has already
    // added one to the halved escapes.
    std::uint16_t escapes, limit;
};

// In the first row the total is 3 + 1 + 0 + 6 = 10, which is the limit, so the next call halves.
// Escapes go from 3 to 2, and the new symbol 2 makes them 3 again, while the limit goes to 10 + 5
// = 15. The second row has the same counts but triggers with the known symbol 3, so escapes stay
// at 2.
const Rescale kRescales[] = {
    // Counts 3, 1, 0, 6 become 2, 1, 0, 3; then the new symbol 2 is added.
    {"counts_3_1_0_6", {4, 10, 5, 100}, {0, 0, 0, 1, 3, 3, 3, 3, 3, 3}, 3, 2, {2, 1, 1, 3}, 3, 15},
    {"counts_3_1_0_6_known",
     {4, 10, 5, 100},
     {3, 0, 3, 0, 3, 1, 3, 0, 3, 3},
     3,
     3,
     {2, 1, 0, 4},
     2,
     15},
    // escapes 5 becomes 3.
    {"escapes_5",
     {8, 10, 5, 100},
     {0, 1, 2, 3, 4, 0, 0, 3, 3, 3},
     5,
     4,
     {2, 1, 1, 2, 2, 0, 0, 0},
     3,
     15},
    // escapes 1 stays 1, and a lone count is halved too.
    {"escapes_1", {4, 4, 4, 100}, {3, 3, 3, 3}, 1, 3, {0, 0, 0, 3}, 1, 8},
    // The limit stops growing once it has reached the maximum...
    {"limit_at_max", {4, 4, 4, 4}, {3, 3, 3, 3}, 1, 3, {0, 0, 0, 3}, 1, 4},
    // ... and may end above it.
    {"limit_past_max", {4, 10, 7, 12}, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 2, 0, {2, 5, 0, 0}, 1, 17},
};

class Order0Rescale : public CodingParamTest<Rescale> {};

TEST_P(Order0Rescale, HalvesEveryCountKeepingOnesAndHalvesEscapesRoundingUp) {
    const Rescale& r = GetParam();
    const Shape& s = r.shape;
    // Run on both models, since the decoder has to halve at the same symbol as the encoder or
    // every later interval would differ.
    auto check = [&](const Order0Model& m, const char* side) {
        SCOPED_TRACE(side);
        std::uint16_t sum = 0;
        for (std::int32_t sym = 0; sym < s.symbols; ++sym) {
            EXPECT_EQ(m.frequency(sym), r.counts[static_cast<std::size_t>(sym)])
                << "symbol " << sym;
            sum = static_cast<std::uint16_t>(sum + m.frequency(sym));
        }
        // The total must be the sum of the halved counts, not half the old total: 2 + 1 + 0 + 3 is
        // 6, where half of 10 would be 5.
        EXPECT_EQ(m.total(), sum);
        EXPECT_EQ(m.escapes(), r.escapes);
        EXPECT_EQ(m.limit(), r.limit);
    };
    Order0Model encoder(s.symbols, s.firstLimit, s.limitStep, s.maxLimit);
    Bytes coded = encodeEvents([&](ArithCoder* c) {
        encoder.init(c, 1);
        for (std::int32_t sym : r.before) encoder.encode(sym, s.symbols - 1);
        // These three checks fix the moment of the halving. Reaching the limit changes nothing by
        // itself; the work is done by the next call, before it adds its own symbol.
        EXPECT_EQ(encoder.total(), s.firstLimit);
        EXPECT_EQ(encoder.escapes(), r.escapesBefore);
        EXPECT_EQ(encoder.limit(), s.firstLimit) << "rescaled before the total reached the limit";
        encoder.encode(r.trigger, s.symbols - 1);
    });
    check(encoder, "encoder");
    Order0Model decoder(s.symbols, s.firstLimit, s.limitStep, s.maxLimit);
    decodeEvents(coded, [&](ArithCoder* c) {
        decoder.init(c, 0);
        std::int32_t got = -1;
        for (std::int32_t sym : r.before) {
            decoder.decode(&got, s.symbols - 1);
            EXPECT_EQ(got, sym);
        }
        decoder.decode(&got, s.symbols - 1);
        EXPECT_EQ(got, r.trigger);
    });
    check(decoder, "decoder");
    encoder.finish();
    decoder.finish();
}

INSTANTIATE_TEST_SUITE_P(Order0, Order0Rescale, ::testing::ValuesIn(kRescales), RowName());

struct LimitGrowth {
    const char* name;
    Shape shape;
    std::vector<std::uint16_t> limits;  // every value the limit takes, in order
};

// Lists from, from + step and so on, including to if it is hit exactly. The step must not be zero,
// or the loop would not end. The 32-bit counter cannot wrap for 16-bit arguments.
std::vector<std::uint16_t> steps(std::uint16_t from, std::uint16_t step, std::uint16_t to) {
    std::vector<std::uint16_t> v;
    for (std::uint32_t x = from; x <= to; x += step) v.push_back(static_cast<std::uint16_t>(x));
    return v;
}

class Order0LimitGrowth : public CodingParamTest<LimitGrowth> {};

// The limit grows by its step at each halving while it is below the maximum, then stays.
TEST_P(Order0LimitGrowth, RunsThroughItsValuesAndStays) {
    const LimitGrowth& g = GetParam();
    const Shape& s = g.shape;
    std::mt19937_64 rng(testSeed());
    std::vector<std::int32_t> symbols;
    std::vector<std::uint16_t> seenLimits;
    Order0Model encoder(s.symbols, s.firstLimit, s.limitStep, s.maxLimit);
    // Enough symbols to reach every limit, and several halvings at the last one.
    int count = 3 * g.limits.back();
    // Each call adds one to the total, so filling the model up to a limit takes at most that many
    // symbols, and the sum of all limits is enough to pass through them. For past_max that is 100
    // + 500 + 900 + 1300 = 2800, plus 3 * 1300 at the end.
    for (std::uint16_t limit : g.limits) count += limit;
    Bytes coded = encodeEvents([&](ArithCoder* c) {
        encoder.init(c, 1);
        for (int i = 0; i < count; ++i) {
            // Three draws in four give 0, 1 or 2 directly; a 3 stands for a second draw over the
            // whole alphabet. A few counts thus grow large while many others stay small.
            std::int32_t sym = std::uniform_int_distribution<std::int32_t>(0, 3)(rng);
            sym =
                sym == 3 ? std::uniform_int_distribution<std::int32_t>(0, s.symbols - 1)(rng) : sym;
            symbols.push_back(sym);
            encoder.encode(sym, s.symbols - 1);
            // A limit is recorded only when it changes. The first entry is the starting limit,
            // because one symbol cannot fill the model.
            if (seenLimits.empty() || seenLimits.back() != encoder.limit()) {
                seenLimits.push_back(encoder.limit());
            }
            // A failed ASSERT returns from the lambda only, not from the test body.
            ASSERT_LE(encoder.total(), encoder.limit());
        }
    });
    EXPECT_EQ(seenLimits, g.limits);
    Order0Model decoder(s.symbols, s.firstLimit, s.limitStep, s.maxLimit);
    decodeEvents(coded, [&](ArithCoder* c) {
        decoder.init(c, 0);
        for (std::int32_t sym : symbols) {
            std::int32_t got = -1;
            decoder.decode(&got, s.symbols - 1);
            ASSERT_EQ(got, sym);
        }
    });
    EXPECT_EQ(decoder.limit(), encoder.limit());
    encoder.finish();
    decoder.finish();
}

// The past_max values are written out because steps(100, 400, 1000) would stop at 900 and miss the
// final 1300.
INSTANTIATE_TEST_SUITE_P(
    Order0, Order0LimitGrowth,
    ::testing::Values(LimitGrowth{"codec", {17, 2000, 200, 8000}, steps(2000, 200, 8000)},
                      LimitGrowth{"laplace", {4097, 500, 500, 8000}, steps(500, 500, 8000)},
                      LimitGrowth{"past_max", {16, 100, 400, 1000}, {100, 500, 900, 1300}}),
    RowName());

struct OutOfRange {
    const char* name;
    std::int32_t symbols, symbol, top;
};

// A symbol is refused if it is negative or above top after top has been cut to the alphabet. In
// above_clamped_top, 100 becomes 3 for four symbols, so 4 is still too large.
const OutOfRange kOutOfRange[] = {
    {"one_above_top", 8, 4, 3}, {"one_above_alphabet", 4, 4, 3}, {"above_clamped_top", 4, 4, 100},
    {"negative", 4, -1, 3},     {"top_zero", 4, 1, 0},
};

class Order0OutOfRange : public CodingParamTest<OutOfRange> {};

TEST_P(Order0OutOfRange, EncodeEndsTheCommandAtLine154) {
    const OutOfRange& o = GetParam();
    // The model lives outside the callback, so it can still be finished after the failing call has
    // ended the command.
    Order0Model model(o.symbols, 2000, 200, 8000);
    auto status = exitStatusOf([&] {
        encodeEvents([&](ArithCoder* c) {
            model.init(c, 1);
            // A valid symbol goes first, so the bad one meets a model that already has statistics.
            // With top 0, symbol 0 is the only one allowed.
            model.encode(0, 0);
            model.encode(o.symbol, o.top);
        });
    });
    // No status means the callback ran to its end. The ASSERT also guards the dereference below.
    ASSERT_TRUE(status.has_value()) << "the bad symbol was accepted";
    EXPECT_EQ(*status, -0x301);
    EXPECT_EQ(mem.out, assertMessage(154, "order0", "Symbol out of range"));
    model.finish();
}

INSTANTIATE_TEST_SUITE_P(Order0, Order0OutOfRange, ::testing::ValuesIn(kOutOfRange), RowName());

struct RandomOrder0 {
    const char* name;
    Shape shape;
    int events;
    double spread;  // mean of the geometric symbol distribution, relative to the alphabet
    bool narrow;    // random tops below the alphabet
};

class Order0Random : public CodingParamTest<RandomOrder0> {};

TEST_P(Order0Random, RoundTripsWithTheSameStatesAndBytes) {
    const RandomOrder0& p = GetParam();
    const Shape& s = p.shape;
    std::mt19937_64 rng(testSeed() ^ static_cast<std::uint64_t>(s.symbols));
    // A geometric distribution with probability 1 / (1 + m) has mean m, here spread times the
    // alphabet size. For five_narrow m is 1.0 * 5 = 5, so the probability is 1/6. Draws past the
    // alphabet are cut to its last symbol below.
    std::geometric_distribution<std::int32_t> geometric(
        1.0 / (1.0 + p.spread * static_cast<double>(s.symbols)));
    std::vector<Coded> events;
    for (int i = 0; i < p.events; ++i) {
        std::int32_t sym = std::min(geometric(rng), s.symbols - 1);
        if (i % 97 == 0) sym = s.symbols - 1;  // the top symbol, now and then
        std::int32_t top = s.symbols - 1;
        if (p.narrow && i % 3 != 0) {
            // Starting at sym keeps the event valid. The upper end lies three past the last
            // symbol, so clamped tops occur as well as narrowed ones.
            top = std::uniform_int_distribution<std::int32_t>(sym, s.symbols + 2)(rng);
        }
        events.push_back({sym, top});
    }

    // Calls init itself, so the model passed in must be either new or finished.
    auto encode = [&](Order0Model* m) {
        return encodeEvents([&](ArithCoder* c) {
            m->init(c, 1);
            for (const Coded& e : events) m->encode(e.symbol, e.top);
        });
    };
    Order0Model encoder(s.symbols, s.firstLimit, s.limitStep, s.maxLimit);
    // Receives the coder as encoding leaves it, to be compared with the decoder's interval at the
    // end.
    ArithCoder encoderAfter;
    Bytes coded = encodeEvents(
        [&](ArithCoder* c) {
            encoder.init(c, 1);
            for (const Coded& e : events) encoder.encode(e.symbol, e.top);
        },
        &encoderAfter);
    Order0Model again(s.symbols, s.firstLimit, s.limitStep, s.maxLimit);
    EXPECT_EQ(coded, encode(&again)) << "encoding twice gave other bytes";
    // A finished model starts again from its starting statistics.
    again.finish();
    EXPECT_EQ(coded, encode(&again)) << "a re-initialised model coded differently";
    again.finish();

    Order0Model decoder(s.symbols, s.firstLimit, s.limitStep, s.maxLimit);
    ArithCoder decoderAfter;
    decodeEvents(
        coded,
        [&](ArithCoder* c) {
            decoder.init(c, 0);
            for (std::size_t i = 0; i < events.size(); ++i) {
                std::int32_t got = -1;
                // The tops are not in the stream, so decoding has to repeat the ones used for
                // encoding, event by event.
                decoder.decode(&got, events[i].top);
                ASSERT_EQ(got, events[i].symbol) << "symbol " << i;
            }
        },
        &decoderAfter);
    EXPECT_EQ(intervalOf(decoderAfter), intervalOf(encoderAfter));
    EXPECT_EQ(decoder.total(), encoder.total());
    EXPECT_EQ(decoder.escapes(), encoder.escapes());
    EXPECT_EQ(decoder.limit(), encoder.limit());
    EXPECT_EQ(decoder.distinct(), encoder.distinct());
    for (std::int32_t sym = 0; sym < s.symbols; ++sym) {
        ASSERT_EQ(decoder.frequency(sym), encoder.frequency(sym)) << "symbol " << sym;
    }
    encoder.finish();
    decoder.finish();
}

// The rows with small limits, such as three and nine_small_limits, go through hundreds of
// halvings. In the last row the step is 0 and the first limit equals the maximum, so the limit
// stays at 16385.
INSTANTIATE_TEST_SUITE_P(
    Order0, Order0Random,
    ::testing::Values(RandomOrder0{"two", {2, 2000, 200, 8000}, 30000, 0.3, false},
                      RandomOrder0{"three", {3, 20, 10, 100}, 20000, 0.5, true},
                      RandomOrder0{"five_narrow", {5, 2000, 200, 8000}, 20000, 1.0, true},
                      RandomOrder0{"nine_small_limits", {9, 16, 4, 60}, 20000, 0.4, true},
                      RandomOrder0{"sixteen", {16, 2000, 200, 8000}, 60000, 0.2, false},
                      RandomOrder0{"seventeen_narrow", {17, 500, 500, 8000}, 60000, 0.3, true},
                      RandomOrder0{"sixtyfour_flat", {64, 2000, 200, 8000}, 60000, 5.0, true},
                      RandomOrder0{
                          "laplace_high_parts", {4097, 500, 500, 8000}, 100000, 0.01, false},
                      RandomOrder0{"laplace_narrow", {4097, 500, 500, 8000}, 30000, 0.2, true},
                      RandomOrder0{"big_flat", {16385, 500, 500, 8000}, 6000, 2.0, false},
                      // Totals up to 2^14, where expansion leaves its faster search.
                      RandomOrder0{"total_to_2e14", {40, 16385, 0, 16385}, 60000, 0.3, true}),
    RowName());

}  // namespace
}  // namespace zolu::testing
