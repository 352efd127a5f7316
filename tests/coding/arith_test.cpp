// The arithmetic coder: exact bit vectors, interval states, random streams of mixed
// events, expansions resumed between any two decisions, long runs of deferred bits and
// the closing bits. The start and finish edges, uniform values and the range assertions
// are in arith_edges_test.cpp; the divisions and step counts held to the plain rules in
// arith_division_test.cpp.
#include "coding/arith.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "coding_harness.h"
#include "stream/error.h"

namespace zolu {
namespace {

// Where gtest finds it for the failures that show one.
[[maybe_unused]] void PrintTo(const DecoderPoint& p, std::ostream* os) {
    *os << std::hex << "low " << p.low << " high " << p.high << " code " << p.code << std::dec
        << " taken " << p.taken;
}

}  // namespace
}  // namespace zolu

namespace zolu::testing {
namespace {

constexpr std::int32_t kTop = (1 << kCoderBits) - 1;
constexpr std::int32_t kHalf = 1 << (kCoderBits - 1);
constexpr std::int32_t kQuarter = kHalf / 2;

struct CoderState {
    std::int32_t low, high, deferred;
};

struct CoderVector {
    const char* name;
    std::vector<CoderOp> ops;
    CoderState after;  // the coder after the events, before finishCoding
    ExpectedStream stream;
};

const std::vector<CoderVector>& coderVectors() {
    // Each row's bits as the settled ones, then the closing ones.
    // clang-format off
    static const std::vector<CoderVector> vectors = {
        {"nothing", {}, {0, kTop, 0}, {"0" "11111111111111111", {0x7FFFC000}}},
        {"even_one", {evenOp(1)}, {0, kTop, 0}, {"1" "0" "11111111111111111", {0xBFFFE000}}},
        {"even_zero", {evenOp(0)}, {0, kTop, 0}, {"0" "0" "11111111111111111", {0x3FFFE000}}},
        {"symbol_1_of_3", {symbolOp(1, 1, 3)}, {0x5554, 0x1AAA9, 1},
         {"0" "111111111111111111", {0x7FFFE000}}},
        {"bit_one_1_3", {bitOp(1, 1, 3)}, {0x8000, kTop, 0},
         {"1" "00000000000000000", {0x80000000}}},
        {"bit_zero_1_3", {bitOp(0, 1, 3)}, {0, kTop, 0},
         {"00" "0" "11111111111111111", {0x1FFFF000}}},
    };
    // clang-format on
    return vectors;
}

class CoderVectors : public CodingParamTest<CoderVector> {};

TEST_P(CoderVectors, EncodeToExactBitsAndDecodeBack) {
    const CoderVector& v = GetParam();
    ArithCoder encoder;
    Bytes coded = encodeEvents([&](ArithCoder* c) { encodeOps(c, v.ops); }, &encoder);
    expectStream(coded, v.stream);
    EXPECT_EQ(encoder.low, v.after.low);
    EXPECT_EQ(encoder.high, v.after.high);
    EXPECT_EQ(deferredBits(&encoder), v.after.deferred);
    EXPECT_EQ(encoder.mode, 1);

    ArithCoder decoder;
    decodeEvents(
        coded, [&](ArithCoder* c) { decodeOps(c, v.ops); }, &decoder);
    EXPECT_EQ(intervalOf(decoder), intervalOf(encoder));
}

INSTANTIATE_TEST_SUITE_P(Coder, CoderVectors, ::testing::ValuesIn(coderVectors()), RowName());

// Every state between operations keeps the interval at least 0x8002 wide, and while
// decoding a stream this coder wrote the code value stays inside it.
void expectInvariants(const ArithCoder& c, bool decoding, const CoderOp& op) {
    EXPECT_LE(0, c.low) << "after " << op;
    EXPECT_LT(c.low, kHalf) << "after " << op;
    EXPECT_LE(kHalf, c.high) << "after " << op;
    EXPECT_LE(c.high, kTop) << "after " << op;
    EXPECT_TRUE(c.low < kQuarter || c.high >= kHalf + kQuarter) << "after " << op;
    if (decoding) {
        EXPECT_LE(c.low, c.code) << "after " << op;
        EXPECT_LE(c.code, c.high) << "after " << op;
    } else {
        EXPECT_GE(deferredBits(&c), 0);
    }
}

// A random event inside the coder's domain; `skew` favours narrow choices that pile up
// deferred bits and long settled runs.
CoderOp randomOp(std::mt19937_64& rng, bool skew) {
    auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    switch (pick(0, 3)) {
        case 0: {
            std::uint32_t total = skew ? pick(1, 3) * 16385 / 3 : pick(1, 16385);
            if (pick(0, 3) == 0) total = std::min<std::uint32_t>(total, pick(1, 8));
            std::uint32_t cumLow = pick(0, total - 1);
            std::uint32_t freq = skew ? 1 : pick(1, total - cumLow);
            return symbolOp(cumLow, freq, total);
        }
        case 1: {
            std::uint32_t count0 = skew ? (pick(0, 1) ? 32767 : 1) : pick(1, 32767);
            std::uint32_t count1 = skew ? (count0 == 1 ? 32769 : 3) : pick(1, 32770 - count0);
            // Mostly the likely decision, sometimes the unlikely one.
            std::uint32_t likely = count0 >= count1 ? 0 : 1;
            std::uint32_t bit = pick(0, 9) == 0 ? 1 - likely : likely;
            return bitOp(bit, count0, count1);
        }
        case 2: {
            std::uint32_t bits = skew ? 14 : pick(0, 14);
            return uniformBitsOp(pick(0, (1u << bits) - 1), bits);
        }
        default:
            return evenOp(pick(0, 1));
    }
}

struct RandomStream {
    const char* name;
    int events;
    bool skew;
};

class CoderRandom : public CodingParamTest<RandomStream> {};

TEST_P(CoderRandom, RoundTripKeepsInvariantsAndEndsInTheSameInterval) {
    const RandomStream& p = GetParam();
    std::mt19937_64 rng(testSeed() ^ static_cast<std::uint64_t>(p.events));
    std::vector<CoderOp> ops;
    for (int i = 0; i < p.events; ++i) ops.push_back(randomOp(rng, p.skew));

    auto encodeChecked = [&](ArithCoder* c) {
        for (const CoderOp& op : ops) {
            encodeOp(c, op);
            expectInvariants(*c, false, op);
            if (::testing::Test::HasFailure()) return;
        }
    };
    ArithCoder encoder;
    Bytes coded = encodeEvents(encodeChecked, &encoder);
    EXPECT_EQ(coded, encodeEvents(encodeChecked)) << "encoding twice gave other bytes";

    ArithCoder decoder;
    decodeEvents(
        coded,
        [&](ArithCoder* c) {
            for (const CoderOp& op : ops) {
                decodeOp(c, op);
                expectInvariants(*c, true, op);
                if (::testing::Test::HasFailure()) return;
            }
        },
        &decoder);
    EXPECT_EQ(intervalOf(decoder), intervalOf(encoder));
}

INSTANTIATE_TEST_SUITE_P(Coder, CoderRandom,
                         ::testing::Values(RandomStream{"short", 40, false},
                                           RandomStream{"long", 200000, false},
                                           RandomStream{"skewed", 200000, true}),
                         RowName());

// An expansion stopped between any two decisions and taken over there by another, from
// what decoderPoint says of it, on a stream opened at the word that holds its next bit,
// makes the same decisions from there and stands where the uninterrupted one stands.
TEST_P(CoderRandom, ExpansionResumedAnywhereGoesOnAlike) {
    const RandomStream& p = GetParam();
    std::mt19937_64 rng(testSeed() ^ static_cast<std::uint64_t>(p.events) ^ 0x5e5);
    std::vector<CoderOp> ops;
    for (int i = 0; i < std::min(p.events, 4000); ++i) ops.push_back(randomOp(rng, p.skew));
    const Bytes coded = encodeEvents([&](ArithCoder* c) { encodeOps(c, ops); });
    // Where the uninterrupted expansion stands before each operation and after the last.
    std::vector<DecoderPoint> points;
    decodeEvents(coded, [&](ArithCoder* c) {
        for (const CoderOp& op : ops) {
            points.push_back(decoderPoint(c));
            decodeOp(c, op);
        }
        points.push_back(decoderPoint(c));
    });
    ASSERT_EQ(points.front().taken, kCoderBits);
    constexpr std::size_t kAhead = 40;  // operations made after each resumption
    for (std::size_t i = 0; i < points.size(); ++i) {
        const DecoderPoint& at = points[i];
        const std::int64_t word = at.taken / 32;
        mem.put("rest.zol", Bytes(coded.begin() + 4 * word, coded.end()));
        auto stream = std::make_unique<ArchiveStream>();
        ASSERT_EQ(open(stream.get(), "rest.zol"), 0);
        ArithCoder coder;
        ASSERT_EQ(resumeDecoding(&coder, stream.get(), at), 0);
        ASSERT_EQ(decoderPoint(&coder, 32 * word), at) << "resumed before operation " << i;
        const std::size_t end = std::min(ops.size(), i + kAhead);
        for (std::size_t k = i; k < end; ++k) decodeOp(&coder, ops[k]);
        ASSERT_EQ(decoderPoint(&coder, 32 * word), points[end]) << "resumed before operation " << i;
        ASSERT_EQ(stream->status, 0) << "resumed before operation " << i;
        ASSERT_FALSE(HasFailure()) << "resumed before operation " << i;
    }
}

// The middle half of the full interval is the middle half again after one deferred
// bit: every symbol defers exactly one bit, and the closing bits settle all of them,
// as ones after a 0, or, once low has reached the second quarter, as zeros after a 1:
// a carry through every word of the run.
TEST_F(CodingTest, LongRunOfDeferredBitsRoundTrips) {
    constexpr int kSymbols = 3000;
    struct Case {
        const char* name;
        std::vector<CoderOp> last;
        Interval interval;
        std::string bits;
    };
    const Case cases[] = {
        {"ones", {}, {0, kTop}, "0" + std::string(kSymbols + kCoderBits, '1')},
        {"carry",
         {bitOp(1, 1, 3)},
         {kQuarter, kTop},
         "1" + std::string(kSymbols + kCoderBits, '0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CoderOp> ops(kSymbols, symbolOp(1, 2, 4));
        ops.insert(ops.end(), c.last.begin(), c.last.end());
        ArithCoder encoder;
        Bytes coded = encodeEvents([&](ArithCoder* e) { encodeOps(e, ops); }, &encoder);
        EXPECT_EQ(deferredBits(&encoder), kSymbols);
        EXPECT_EQ(intervalOf(encoder), c.interval);
        EXPECT_EQ(bitString(coded), bitString(bytesOfBits(c.bits)));
        ArithCoder decoder;
        decodeEvents(
            coded, [&](ArithCoder* d) { decodeOps(d, ops); }, &decoder);
        EXPECT_EQ(intervalOf(decoder), intervalOf(encoder));
    }
}

// Expands `coded` with the decisions of `ops` and says what closedAsWritten finds then.
int closedAfter(MemoryPlatform& mem, const Bytes& coded, const std::vector<CoderOp>& ops) {
    mem.put("closing.zol", coded);
    ArchiveStream stream;
    EXPECT_EQ(open(&stream, "closing.zol"), 0);
    ArithCoder coder;
    EXPECT_EQ(startDecoding(&coder, &stream), 0);
    decodeOps(&coder, ops);
    const int closed = closedAsWritten(&coder);
    mem.files.erase("closing.zol");
    return closed;
}

// The closing bits end kCoderBits + 1 bits after the compression's last step, and zeros
// fill their word. The expansion of the same decisions has taken every bit before the
// last closing one, so no decision changes with the bits from there on; it finds them as
// written, and finds any one of them changed.
TEST_F(CodingTest, ClosingBitsAreHeldToWhereAndWhatTheyAre) {
    std::mt19937_64 rng(testSeed() ^ 0xc105e);
    int carries = 0;
    int sequences = 0;
    for (; sequences < 96; ++sequences) {
        std::vector<CoderOp> ops;
        const int events = std::uniform_int_distribution<int>(0, 40)(rng);
        for (int i = 0; i < events; ++i) ops.push_back(randomOp(rng, sequences % 3 == 0));
        ArithCoder encoder;
        const Bytes coded = encodeEvents([&](ArithCoder* c) { encodeOps(c, ops); }, &encoder);
        carries += static_cast<int>(closingBits(static_cast<std::uint32_t>(encoder.low)).carry);
        const std::int64_t end = coderPoint(&encoder).steps + kCoderBits + 1;
        ASSERT_EQ(static_cast<std::int64_t>(coded.size()), 4 * ((end + 31) / 32))
            << "the closing bits of " << ops.size() << " events end elsewhere";
        ASSERT_EQ(closedAfter(mem, coded, ops), 1);
        for (std::int64_t bit = end - 1; bit < 8 * static_cast<std::int64_t>(coded.size()); ++bit) {
            Bytes changed = coded;
            changed[static_cast<std::size_t>(bit / 8)] ^=
                static_cast<std::uint8_t>(0x80 >> bit % 8);
            EXPECT_EQ(closedAfter(mem, changed, ops), 0)
                << "bit " << bit << " of " << ops.size() << " events' stream, which ends at "
                << end;
        }
        if (HasFailure()) break;
    }
    // Both ways of closing came up.
    EXPECT_GT(carries, 0);
    EXPECT_LT(carries, sequences);
}

}  // namespace
}  // namespace zolu::testing
