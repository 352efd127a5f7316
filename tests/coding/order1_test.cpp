// The order-1 byte model: the exact bits of its escapes, the coder calls it makes in
// known states, the context count, the position form and random byte streams.
#include "coding/order1.h"

#include <gtest/gtest.h>

#include <random>

#include "coding_harness.h"

namespace zolu::testing {
namespace {

struct Byte {
    std::uint32_t context;
    std::uint8_t byte;
};

Bytes encodeBytes(Order1Model* model, const std::vector<Byte>& bytes, ArithCoder* after = nullptr) {
    return encodeEvents(
        [&](ArithCoder* c) {
            model->init(c, 1);
            for (const Byte& b : bytes) EXPECT_EQ(model->encode(b.context, b.byte), 0);
        },
        after);
}

void expectDecodes(Order1Model* model, const Bytes& coded, const std::vector<Byte>& bytes,
                   ArithCoder* after = nullptr) {
    decodeEvents(
        coded,
        [&](ArithCoder* c) {
            model->init(c, 0);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                std::uint8_t got = 0;
                EXPECT_EQ(model->decode(bytes[i].context, &got), 0);
                ASSERT_EQ(got, bytes[i].byte) << "byte " << i;
            }
        },
        after);
}

// The first byte goes uniformly over 256 values; the second is new in its context but
// known to the fallback (weights 1, 1) and then free, as the only byte the context does
// not exclude; the third escapes its context (1, 1), is new everywhere (3, 1) and is
// index 97 of the 255 values never met.
TEST_F(CodingTest, Order1EscapeVector) {
    const std::vector<Byte> bytes = {{0, 0x61}, {0x61, 0x61}, {0x61, 0x62}};
    Order1Model encoder(2048);
    Bytes coded = encodeBytes(&encoder, bytes);
    expectStream(coded, {"0110000101110110000111111111111111111", {0x61761FFF, 0xF8000000}});
    EXPECT_EQ(hexWords(coded), hexWords(encodeEvents([](ArithCoder* c) {
                  encodeOps(c, {symbolOp(97, 1, 256), bitOp(0, 1, 1), symbolOp(0, 1, 1),
                                bitOp(1, 1, 1), bitOp(1, 3, 1), symbolOp(97, 1, 255)});
              })));
    Order1Model decoder(2048);
    expectDecodes(&decoder, coded, bytes);
    encoder.finish();
    decoder.finish();
}

// The coder calls the model makes for `then`, after it has coded `first`.
struct Order1Calls {
    const char* name;
    std::vector<Byte> first;
    std::vector<Byte> then;
    std::vector<CoderOp> calls;
};

std::vector<Byte> everyByteIn(std::uint32_t context) {
    std::vector<Byte> v;
    for (int b = 0; b < 256; ++b) v.push_back({context, static_cast<std::uint8_t>(b)});
    return v;
}

std::vector<Byte> operator+(std::vector<Byte> a, const std::vector<Byte>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<Order1Calls>& order1Calls() {
    static const std::vector<Order1Calls> rows = {
        // A context that has seen every byte value: one symbol, no decision.
        {"full_context", everyByteIn(5), {{5, 0x33}}, {symbolOp(0x33, 1, 256)}},
        {"full_context_counts",
         everyByteIn(5) + std::vector<Byte>{{5, 0x10}},
         {{5, 0x20}},
         {symbolOp(0x21, 1, 257)}},
        // Three bytes new everywhere in context 0, then two of them in context 7: the
        // fallback weights follow the byte values met once, and the second escape
        // excludes the byte context 7 already knows.
        {"fallback_excludes_known_bytes",
         {{0, 1}, {0, 2}, {0, 3}},
         {{7, 2}, {7, 3}},
         {bitOp(0, 3, 3), symbolOp(1, 1, 3), bitOp(1, 1, 1), bitOp(0, 2, 2), symbolOp(1, 1, 2)}},
        // A byte known in its context: its share of the context counts after the
        // decision (weights total, escapes).
        {"known_in_context",
         {{9, 4}, {9, 200}, {9, 4}},
         {{9, 200}},
         {bitOp(0, 3, 2), symbolOp(2, 1, 3)}},
    };
    return rows;
}

class Order1CallsTest : public CodingParamTest<Order1Calls> {};

TEST_P(Order1CallsTest, CodesWithExactlyTheseCoderCalls) {
    const Order1Calls& row = GetParam();
    Order1Model model(2048);
    Bytes coded = encodeBytes(&model, row.first + row.then);
    model.finish();
    Order1Model prefixOnly(2048);
    Bytes expected = encodeEvents([&](ArithCoder* c) {
        prefixOnly.init(c, 1);
        for (const Byte& b : row.first) prefixOnly.encode(b.context, b.byte);
        encodeOps(c, row.calls);
    });
    prefixOnly.finish();
    EXPECT_EQ(hexWords(coded), hexWords(expected));
    Order1Model decoder(2048);
    expectDecodes(&decoder, coded, row.first + row.then);
    decoder.finish();
}

INSTANTIATE_TEST_SUITE_P(Order1, Order1CallsTest, ::testing::ValuesIn(order1Calls()), RowName());

struct ContextCount {
    const char* name;
    std::int32_t asked, got;
};

class Order1ContextCount : public CodingParamTest<ContextCount> {};

TEST_P(Order1ContextCount, RoundsUpToAPowerOfTwo) {
    const ContextCount& row = GetParam();
    Order1Model model(row.asked);
    EXPECT_EQ(model.contextCount(), row.got);
    // Every context up to the count is usable.
    std::vector<Byte> bytes;
    for (std::int32_t c = 0; c < row.got; ++c) {
        bytes.push_back({static_cast<std::uint32_t>(c), static_cast<std::uint8_t>(c * 7)});
        bytes.push_back({static_cast<std::uint32_t>(c), static_cast<std::uint8_t>(c * 7)});
    }
    Bytes coded = encodeBytes(&model, bytes);
    model.finish();
    Order1Model decoder(row.asked);
    expectDecodes(&decoder, coded, bytes);
    decoder.finish();
}

INSTANTIATE_TEST_SUITE_P(
    Order1, Order1ContextCount,
    ::testing::Values(ContextCount{"c2048", 2048, 2048}, ContextCount{"c2000", 2000, 2048},
                      ContextCount{"c1025", 1025, 2048}, ContextCount{"c256", 256, 256},
                      ContextCount{"c3", 3, 4}, ContextCount{"c2", 2, 2}, ContextCount{"c1", 1, 1},
                      ContextCount{"c0", 0, 1}, ContextCount{"negative", -5, 1}),
    RowName());

struct PositionContext {
    const char* name;
    std::int32_t contexts;
    std::uint8_t before3, before2, before1;
    std::uint32_t context;
};

class Order1PositionContext : public CodingParamTest<PositionContext> {};

// The previous byte, the top two bits of the one before it and bit 6 of the one before
// that, cut to the number of contexts.
TEST_P(Order1PositionContext, TakesElevenBitsFromTheThreeBytesBefore) {
    const PositionContext& row = GetParam();
    Order1Model model(row.contexts);
    const std::uint8_t buffer[4] = {row.before3, row.before2, row.before1, 0};
    EXPECT_EQ(model.positionContext(buffer + 3), row.context);
}

INSTANTIATE_TEST_SUITE_P(
    Order1, Order1PositionContext,
    ::testing::Values(PositionContext{"all_parts", 2048, 0xFF, 0x41, 0x80, 0x580},
                      PositionContext{"zero", 2048, 0x00, 0x00, 0x00, 0x000},
                      PositionContext{"all_ones", 2048, 0xFF, 0xFF, 0xFF, 0x7FF},
                      PositionContext{"only_bit_six", 2048, 0x40, 0x00, 0x00, 0x400},
                      PositionContext{"other_bits_ignored", 2048, 0xBF, 0x3F, 0x12, 0x012},
                      PositionContext{"top_bits_of_second", 2048, 0x00, 0xC0, 0x00, 0x300},
                      PositionContext{"cut_to_256", 256, 0xFF, 0xFF, 0xFF, 0x0FF},
                      PositionContext{"cut_to_512", 512, 0x40, 0x80, 0x01, 0x001},
                      PositionContext{"one_context", 1, 0xFF, 0xFF, 0xFF, 0x000}),
    RowName());

// The position form codes exactly as the plain form under the context it derives.
TEST_F(CodingTest, Order1PositionFormMatchesThePlainForm) {
    std::mt19937_64 rng(testSeed());
    std::vector<std::uint8_t> buffer(6000);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<std::uint8_t>(
            i % 500 < 250 ? 'a' + std::uniform_int_distribution<int>(0, 5)(rng)
                          : std::uniform_int_distribution<int>(0, 255)(rng));
    }
    Order1Model byPosition(2048);
    std::vector<Byte> plain;
    Bytes coded = encodeEvents([&](ArithCoder* c) {
        byPosition.init(c, 1);
        for (std::size_t i = 3; i < buffer.size(); ++i) {
            plain.push_back({byPosition.positionContext(&buffer[i]), buffer[i]});
            EXPECT_EQ(byPosition.encode(&buffer[i]), 0);
        }
    });
    byPosition.finish();
    Order1Model byContext(2048);
    EXPECT_EQ(coded, encodeBytes(&byContext, plain));
    byContext.finish();

    std::vector<std::uint8_t> decoded(buffer.size(), 0);
    std::copy(buffer.begin(), buffer.begin() + 3, decoded.begin());
    Order1Model decoder(2048);
    decodeEvents(coded, [&](ArithCoder* c) {
        decoder.init(c, 0);
        for (std::size_t i = 3; i < decoded.size(); ++i) EXPECT_EQ(decoder.decode(&decoded[i]), 0);
    });
    decoder.finish();
    EXPECT_EQ(decoded, buffer);
}

struct RandomBytes {
    const char* name;
    int length;
    std::int32_t contexts;
    // How a byte is drawn: 0 text-like (a few dozen values, skewed); 1 uniform over 256;
    // 2 long runs of one value; 3 a new alphabet every few thousand bytes.
    int source;
    bool randomContexts;  // else the previous byte is the context, as the driver does
};

class Order1Random : public CodingParamTest<RandomBytes> {};

TEST_P(Order1Random, RoundTripsWithTheSameBytesAndInterval) {
    const RandomBytes& p = GetParam();
    std::mt19937_64 rng(testSeed() ^ static_cast<std::uint64_t>(p.source * 131 + p.contexts));
    std::geometric_distribution<int> skewed(0.12);
    std::vector<Byte> bytes;
    std::uint8_t previous = 0;
    int alphabetBase = 0;
    for (int i = 0; i < p.length; ++i) {
        int b = 0;
        switch (p.source) {
            case 0:
                b = 'a' + std::min(skewed(rng), 40);
                break;
            case 1:
                b = std::uniform_int_distribution<int>(0, 255)(rng);
                break;
            case 2:
                b = (i / 3000) * 37 + (i % 3000 == 1500 ? 1 : 0);
                break;
            default:
                if (i % 4000 == 0) alphabetBase = std::uniform_int_distribution<int>(0, 255)(rng);
                b = alphabetBase + std::min(skewed(rng), 30);
                break;
        }
        auto byte = static_cast<std::uint8_t>(b);
        std::uint32_t context = p.randomContexts
                                    ? std::uniform_int_distribution<std::uint32_t>(
                                          0, static_cast<std::uint32_t>(p.contexts - 1))(rng)
                                    : previous;
        bytes.push_back({context, byte});
        previous = byte;
    }
    Order1Model encoder(p.contexts);
    ArithCoder encoderAfter;
    Bytes coded = encodeBytes(&encoder, bytes, &encoderAfter);
    encoder.finish();
    Order1Model again(p.contexts);
    EXPECT_EQ(coded, encodeBytes(&again, bytes)) << "encoding twice gave other bytes";
    again.finish();
    Order1Model decoder(p.contexts);
    ArithCoder decoderAfter;
    expectDecodes(&decoder, coded, bytes, &decoderAfter);
    decoder.finish();
    EXPECT_EQ(intervalOf(decoderAfter), intervalOf(encoderAfter));
}

INSTANTIATE_TEST_SUITE_P(Order1, Order1Random,
                         ::testing::Values(RandomBytes{"text", 60000, 2048, 0, false},
                                           RandomBytes{"uniform", 60000, 2048, 1, false},
                                           RandomBytes{"runs", 60000, 2048, 2, false},
                                           RandomBytes{"shifting_alphabets", 60000, 2048, 3, false},
                                           RandomBytes{"text_scattered", 60000, 2048, 0, true},
                                           RandomBytes{"uniform_scattered", 40000, 2048, 1, true},
                                           RandomBytes{"shifting_one_context", 60000, 1, 3, true}),
                         RowName());

}  // namespace
}  // namespace zolu::testing
