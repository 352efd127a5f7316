// The Laplace residual model: exact bits and coder calls, the halving of its decision
// counts, the largest magnitudes of every shift, the assertions and random residuals
// mixed with the coder's other events.
#include "coding/laplace.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "coding/order0.h"
#include "coding_harness.h"

namespace zolu::testing {
namespace {

// The escapes the audio codec gives its models: 4096 up to shift 8, then 2^(shift + 4).
std::int32_t codecEscape(std::int32_t shift) {
    return std::max(1 << (shift + 4), 4096);
}

Bytes encodeValues(LaplaceModel* model, const std::vector<std::int32_t>& values,
                   ArithCoder* after = nullptr) {
    return encodeEvents(
        [&](ArithCoder* c) {
            model->init(c, 1);
            for (std::int32_t v : values) EXPECT_EQ(model->encode(v), 0);
        },
        after);
}

void expectDecodes(LaplaceModel* model, const Bytes& coded, const std::vector<std::int32_t>& values,
                   ArithCoder* after = nullptr) {
    decodeEvents(
        coded,
        [&](ArithCoder* c) {
            model->init(c, 0);
            for (std::size_t i = 0; i < values.size(); ++i) {
                std::int32_t got = 0;
                EXPECT_EQ(model->decode(&got), 0);
                ASSERT_EQ(got, values[i]) << "value " << i;
            }
        },
        after);
}

struct LaplaceVector {
    const char* name;
    std::int32_t shift, escape;
    std::vector<std::int32_t> values;
    ExpectedStream stream;       // may be empty
    std::vector<CoderOp> calls;  // the coder events of a fresh model; may be empty
};

const std::vector<LaplaceVector>& laplaceVectors() {
    static const std::vector<LaplaceVector> vectors = {
        {"zero", 0, 4096, {0}, {"0011111111111111111", {0x3FFFE000}}, {bitOp(0, 1, 2)}},
        // Zero decision, sign, then high part 0 as the inner model's first symbol.
        {"one",
         0,
         4096,
         {1},
         {"0101010101010111111111111111111", {0x5557FFFE}},
         {bitOp(1, 1, 2), bitOp(0, 1, 1), symbolOp(0, 1, 4097)}},
        {"minus_one",
         0,
         4096,
         {-1},
         {"1010101010101100000000000000000", {0xAAAC0000}},
         {bitOp(1, 1, 2), bitOp(1, 1, 1), symbolOp(0, 1, 4097)}},
        // Low bits before the high part; the counts move by 3 and by 1.
        {"shift2_mixed",
         2,
         4096,
         {0, 5, -3},
         {"", {0x12F6BA00, 0x00000000}},
         {bitOp(0, 1, 5), bitOp(1, 4, 5), bitOp(0, 1, 1), symbolOp(0, 1, 4), symbolOp(1, 1, 4097),
          bitOp(1, 4, 8), bitOp(1, 2, 1), symbolOp(2, 1, 4), bitOp(1, 1, 1), symbolOp(0, 1, 4096)}},
        // The escape symbol, then no further 16384-block and 903 out of 16384.
        {"large_shift0",
         0,
         4096,
         {5000},
         {"", {0xAAA526D0, 0x00000000}},
         {bitOp(1, 1, 2), bitOp(0, 1, 1), symbolOp(4096, 1, 4097), evenOp(0),
          symbolOp(903, 1, 16384)}},
        // The escape symbol, then 278 out of (0x1FFFF >> 4) - 4096 + 1.
        {"large_shift4",
         4,
         4096,
         {70000},
         {"", {0x871B88B3, 0xFFFE0000}},
         {bitOp(1, 1, 17), bitOp(0, 1, 1), symbolOp(15, 1, 16), symbolOp(4096, 1, 4097),
          symbolOp(278, 1, 4096)}},
        // The largest magnitude of shift 0: seven 16384-blocks and a remainder.
        {"largest_shift0",
         0,
         4096,
         {-131071},
         {},
         {bitOp(1, 1, 2), bitOp(1, 1, 1), symbolOp(4096, 1, 4097), evenOp(1), evenOp(1), evenOp(1),
          evenOp(1), evenOp(1), evenOp(1), evenOp(1), evenOp(0), symbolOp(12286, 1, 16384)}},
        {"excess_blocks_shift2",
         2,
         4096,
         {4 * (4096 + 0x4000 + 5) + 4},
         {},
         {bitOp(1, 1, 5), bitOp(0, 1, 1), symbolOp(3, 1, 4), symbolOp(4096, 1, 4097), evenOp(1),
          evenOp(0), symbolOp(5, 1, 16384)}},
        // A small excess range is raised to 255 values.
        {"excess_total_raised",
         4,
         8000,
         {8000 * 16 + 1},
         {},
         {bitOp(1, 1, 17), bitOp(0, 1, 1), symbolOp(0, 1, 16), symbolOp(8000, 1, 8001),
          symbolOp(0, 1, 255)}},
        // High parts below the escape are coded by the inner model at any shift.
        {"shift10_direct",
         10,
         16384,
         {-(300 << 10)},
         {},
         {bitOp(1, 1, 1025), bitOp(1, 1, 1), symbolOp(1023, 1, 1024), symbolOp(299, 1, 16385)}},
    };
    return vectors;
}

class LaplaceVectors : public CodingParamTest<LaplaceVector> {};

TEST_P(LaplaceVectors, EncodeExactlyAndDecodeBack) {
    const LaplaceVector& v = GetParam();
    LaplaceModel encoder(v.shift, v.escape);
    EXPECT_EQ(encoder.shift(), v.shift);
    EXPECT_EQ(encoder.escape(), v.escape);
    Bytes coded = encodeValues(&encoder, v.values);
    encoder.finish();
    expectStream(coded, v.stream);
    if (!v.calls.empty()) {
        EXPECT_EQ(hexWords(coded),
                  hexWords(encodeEvents([&](ArithCoder* c) { encodeOps(c, v.calls); })));
    }
    LaplaceModel decoder(v.shift, v.escape);
    expectDecodes(&decoder, coded, v.values);
    decoder.finish();
}

INSTANTIATE_TEST_SUITE_P(Laplace, LaplaceVectors, ::testing::ValuesIn(laplaceVectors()), RowName());

// Codes `values` with a model, then returns only what the model codes for `then`: the
// coder record the model points to is started again on a fresh stream in between, so
// the bytes depend on the model's state alone.
Bytes codeAfter(std::int32_t shift, const std::vector<std::int32_t>& values,
                const std::vector<std::int32_t>& then) {
    LaplaceModel model(shift, codecEscape(shift));
    ArithCoder coder;
    {
        auto scratch = std::make_unique<ArchiveStream>();
        EXPECT_EQ(create(scratch.get(), "scratch.zol"), 0);
        startEncoding(&coder, scratch.get());
        model.init(&coder, 1);
        for (std::int32_t v : values) model.encode(v);
    }  // the scratch stream is dropped unfinished
    Bytes tail = encodeEvents([&](ArithCoder* c) {
        startEncoding(&coder, c->stream);
        for (std::int32_t v : then) model.encode(v);
        *c = coder;
    });
    model.finish();
    return tail;
}

// Sign counts of 3000 and 3001 sum above 6000, so the next value first halves them to
// 1501 and 1501; with 3001 and 3000 the same happens. From then on both models are in
// the same state and code alike; before the halving they do not.
TEST_F(CodingTest, LaplaceHalvesTheSignCountsPastTheirLimit) {
    auto signs = [](int plus, int minus) {
        std::vector<std::int32_t> v;
        for (int i = 0; i < std::max(plus, minus); ++i) {
            if (i < plus) v.push_back(1);
            if (i < minus) v.push_back(-1);
        }
        return v;
    };
    std::vector<std::int32_t> then = {1, 1, -1, 1, 2, -1, 0, -1, -1, 1, -1, 1, 1, -1, -1};
    // plus 1 + 2999 and minus 1 + 3000, against the mirror.
    EXPECT_EQ(hexWords(codeAfter(0, signs(2999, 3000), then)),
              hexWords(codeAfter(0, signs(3000, 2999), then)));
    // One value earlier the sum is 6000, nothing is halved and the mirrors differ.
    EXPECT_NE(hexWords(codeAfter(0, signs(2999, 2998), then)),
              hexWords(codeAfter(0, signs(2998, 2999), then)));
}

struct Extreme {
    const char* name;
    std::int32_t shift, escape;
    std::int32_t largest;  // the largest magnitude encode accepts
};

// High parts below the escape always go to the inner model; past it the excess must
// stay below (0x1FFFF >> shift) - escape.
std::vector<Extreme> extremes() {
    std::vector<Extreme> rows;
    static const char* names[] = {"s0", "s1", "s2", "s3", "s4", "s5",
                                  "s6", "s7", "s8", "s9", "s10"};
    for (std::int32_t shift = 0; shift <= 10; ++shift) {
        std::int32_t escape = codecEscape(shift);
        std::int32_t limit = 0x1FFFF >> shift;
        std::int32_t highest = escape < limit ? limit - 1 : escape - 1;
        rows.push_back({names[shift], shift, escape, (highest + 1) << shift});
    }
    return rows;
}

class LaplaceExtremes : public CodingParamTest<Extreme> {};

TEST_P(LaplaceExtremes, LargestMagnitudeRoundTripsAndOneMoreEndsTheCommand) {
    const Extreme& e = GetParam();
    const std::vector<std::int32_t> values = {
        e.largest, -e.largest, e.largest - 1, 0, -(e.largest - (1 << e.shift)), 1, e.largest};
    LaplaceModel encoder(e.shift, e.escape);
    for (std::int32_t v : values) EXPECT_TRUE(encoder.codable(v)) << v;
    EXPECT_FALSE(encoder.codable(e.largest + 1));
    EXPECT_FALSE(encoder.codable(-e.largest - 1));
    Bytes coded = encodeValues(&encoder, values);
    encoder.finish();
    LaplaceModel decoder(e.shift, e.escape);
    expectDecodes(&decoder, coded, values);
    decoder.finish();

    for (std::int32_t bad : {e.largest + 1, -e.largest - 1}) {
        SCOPED_TRACE(bad);
        mem.out.clear();
        LaplaceModel model(e.shift, e.escape);
        auto status = exitStatusOf([&] { encodeValues(&model, {3, bad}); });
        model.finish();
        ASSERT_TRUE(status.has_value()) << "the value was accepted";
        EXPECT_EQ(*status, -0x301);
        EXPECT_EQ(mem.out, assertMessage(103, "laplace", "Symbol out of range"));
    }
}

INSTANTIATE_TEST_SUITE_P(Laplace, LaplaceExtremes, ::testing::ValuesIn(extremes()), RowName());

TEST_F(CodingTest, LaplaceShift0CodesMagnitude131071Only) {
    LaplaceModel model(0, 4096);
    Bytes coded = encodeValues(&model, {131071, -131071});
    model.finish();
    LaplaceModel decoder(0, 4096);
    expectDecodes(&decoder, coded, {131071, -131071});
    decoder.finish();
    LaplaceModel tooLarge(0, 4096);
    auto status = exitStatusOf([&] { encodeValues(&tooLarge, {131072}); });
    tooLarge.finish();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, -0x301);
    EXPECT_EQ(mem.out, assertMessage(103, "laplace", "Symbol out of range"));
}

struct BadShift {
    const char* name;
    std::int32_t shift;
};

class LaplaceBadShift : public CodingParamTest<BadShift> {};

TEST_P(LaplaceBadShift, ConstructionEndsTheCommandAtLine27) {
    auto status = exitStatusOf([&] { LaplaceModel model(GetParam().shift, 4096); });
    ASSERT_TRUE(status.has_value()) << "the shift was accepted";
    EXPECT_EQ(*status, -0x301);
    EXPECT_EQ(mem.out, assertMessage(27, "laplace", "Shift out of range in LaplaceModel"));
}

INSTANTIATE_TEST_SUITE_P(Laplace, LaplaceBadShift,
                         ::testing::Values(BadShift{"eleven", 11}, BadShift{"large", 1000},
                                           BadShift{"negative", -1}),
                         RowName());

// Residual-like values of every shift, interleaved with the coder's other events and an
// order-0 model on the same coder, as the audio codec mixes them.
class LaplaceRandom : public CodingParamTest<std::int32_t> {};

TEST_P(LaplaceRandom, RoundTripsMixedWithOtherEvents) {
    const std::int32_t shift = GetParam();
    std::mt19937_64 rng(testSeed() + static_cast<std::uint64_t>(shift));
    const std::int32_t escape = codecEscape(shift);
    // The largest magnitude whose high part stays below 0x1FFFF >> shift.
    const std::int32_t largest = (0x1FFFF >> shift) << shift;
    std::exponential_distribution<double> spread(1.0 / std::ldexp(1.0, shift));
    std::uniform_int_distribution<int> kind(0, 99);

    struct Event {
        int what;  // 0 Laplace value, 1 weighted bit, 2 even bit, 3 order-0 symbol
        std::int32_t value;
    };
    std::vector<Event> events;
    for (int i = 0; i < 30000; ++i) {
        int k = kind(rng);
        if (k < 85) {
            std::int32_t m = 0;
            if (k < 3) {
                m = std::uniform_int_distribution<std::int32_t>(
                    largest - 70000 > 0 ? largest - 70000 : 0, largest)(rng);
            } else if (k < 5) {
                m = largest - std::uniform_int_distribution<std::int32_t>(0, 3)(rng);
            } else if (k < 20) {
                m = 0;
            } else {
                m = static_cast<std::int32_t>(std::min(spread(rng), static_cast<double>(largest)));
            }
            events.push_back({0, kind(rng) < 50 ? -m : m});
        } else if (k < 92) {
            events.push_back({1, kind(rng) < 80 ? 0 : 1});
        } else if (k < 96) {
            events.push_back({2, kind(rng) & 1});
        } else {
            events.push_back(
                {3, std::min(std::geometric_distribution<std::int32_t>(0.4)(rng), 16)});
        }
    }

    auto run = [&](ArithCoder* c, int mode, ArithCoder* after) {
        LaplaceModel residuals(shift, escape);
        Order0Model lengths(17, 2000, 200, 8000);
        residuals.init(c, mode);
        lengths.init(c, mode);
        for (std::size_t i = 0; i < events.size(); ++i) {
            const Event& e = events[i];
            std::int32_t got = e.value;
            switch (e.what) {
                case 0:
                    if (mode == 1) {
                        residuals.encode(e.value);
                    } else {
                        residuals.decode(&got);
                    }
                    break;
                case 1:
                    if (mode == 1) {
                        encodeBit(c, e.value, 700, 150);
                    } else {
                        got = decodeBit(c, 700, 150);
                    }
                    break;
                case 2:
                    if (mode == 1) {
                        encodeEvenBit(c, e.value);
                    } else {
                        got = decodeEvenBit(c);
                    }
                    break;
                default:
                    if (mode == 1) {
                        lengths.encode(e.value, 16);
                    } else {
                        lengths.decode(&got, 16);
                    }
                    break;
            }
            ASSERT_EQ(got, e.value) << "event " << i << " of kind " << e.what;
        }
        if (after != nullptr) *after = *c;
        residuals.finish();
        lengths.finish();
    };
    ArithCoder encoderAfter, decoderAfter;
    Bytes coded = encodeEvents([&](ArithCoder* c) { run(c, 1, &encoderAfter); });
    EXPECT_EQ(coded, encodeEvents([&](ArithCoder* c) { run(c, 1, nullptr); }))
        << "encoding twice gave other bytes";
    decodeEvents(coded, [&](ArithCoder* c) { run(c, 0, &decoderAfter); });
    EXPECT_EQ(intervalOf(decoderAfter), intervalOf(encoderAfter));
}

INSTANTIATE_TEST_SUITE_P(Laplace, LaplaceRandom, ::testing::Range(0, 11),
                         [](const auto& row) { return numberedName("shift", row.param); });

// A long run of one kind of value drives both count pairs through many halvings.
TEST_F(CodingTest, LaplaceLongRunsRoundTrip) {
    std::vector<std::int32_t> values;
    for (int i = 0; i < 20000; ++i) values.push_back(0);
    for (int i = 0; i < 20000; ++i) values.push_back(i % 7 == 0 ? -2 : 3);
    for (int i = 0; i < 20000; ++i) values.push_back(i % 5 == 0 ? 0 : -1);
    for (std::int32_t shift : {0, 3, 7}) {
        SCOPED_TRACE(shift);
        LaplaceModel encoder(shift, codecEscape(shift));
        ArithCoder encoderAfter, decoderAfter;
        Bytes coded = encodeValues(&encoder, values, &encoderAfter);
        encoder.finish();
        LaplaceModel decoder(shift, codecEscape(shift));
        expectDecodes(&decoder, coded, values, &decoderAfter);
        decoder.finish();
        EXPECT_EQ(intervalOf(decoderAfter), intervalOf(encoderAfter));
    }
}

}  // namespace
}  // namespace zolu::testing
