// The arithmetic coder at its edges: uniform values up to the largest total, plain bits
// after the coder's words, a start on a stream that cannot be read, and the range
// assertions with the boundary cases they let through.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "coding/arith.h"
#include "coding_harness.h"
#include "stream/error.h"

namespace zolu::testing {
namespace {

// decodeCount gives back exactly the value for uniform values, up to the largest total
// the coder accepts.
TEST_F(CodingTest, UniformValuesDecodeExactly) {
    std::mt19937_64 rng(testSeed());
    const std::uint32_t totals[] = {1,   2,    3,    5,     7,     16,    255,  256,
                                    257, 4095, 4097, 12345, 16383, 16384, 16385};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> values;  // (value, total)
    for (std::uint32_t total : totals) {
        values.emplace_back(0, total);
        values.emplace_back(total - 1, total);
        values.emplace_back(total / 2, total);
        for (int i = 0; i < 200; ++i) {
            values.emplace_back(std::uniform_int_distribution<std::uint32_t>(0, total - 1)(rng),
                                total);
        }
    }
    std::shuffle(values.begin(), values.end(), rng);
    Bytes coded = encodeEvents([&](ArithCoder* c) {
        for (auto [v, total] : values) encodeUniform(c, v, total);
    });
    decodeEvents(coded, [&](ArithCoder* c) {
        for (auto [v, total] : values) {
            std::uint32_t count = decodeCount(c, total);
            ASSERT_EQ(count, v) << "total " << total;
            removeSymbol(c, count, 1, total);
        }
    });
    // The helper does the same pair of calls.
    decodeEvents(coded, [&](ArithCoder* c) {
        for (auto [v, total] : values) ASSERT_EQ(decodeUniform(c, total), v) << "total " << total;
    });
}

// The driver's closing sequence: the coder finishes (and flushes), then plain bits
// follow in a new word; expansion finishes its decoder and reads them back.
TEST_F(CodingTest, BitsAfterTheCoderStartInAWordOfTheirOwn) {
    constexpr std::uint32_t kSentinel = 0xC0DE5EED;
    const std::vector<CoderOp> ops = {symbolOp(3, 2, 7), bitOp(1, 5, 2), evenOp(1),
                                      symbolOp(1, 1, 3)};
    auto stream = std::make_unique<ArchiveStream>();
    ASSERT_EQ(create(stream.get(), "s.zol"), 0);
    for (int i = 31; i >= 0; --i) writeBit(stream.get(), (kSentinel >> i) & 1);
    ArithCoder coder;
    startEncoding(&coder, stream.get());
    encodeOps(&coder, ops);
    ASSERT_EQ(finishCoding(&coder), 0);
    std::int64_t afterCoder = stream->codedBytes;
    for (int i = 31; i >= 0; --i) writeBit(stream.get(), (kSentinel >> i) & 1);
    ASSERT_EQ(close(stream.get()), 0);
    Bytes bytes = mem.get("s.zol");
    ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), afterCoder + 4);

    stream = std::make_unique<ArchiveStream>();
    ASSERT_EQ(open(stream.get(), "s.zol"), 0);
    std::uint32_t word = 0;
    for (int i = 0; i < 32; ++i)
        word = word << 1 | static_cast<std::uint32_t>(readBit(stream.get()));
    EXPECT_EQ(word, kSentinel);
    ASSERT_EQ(startDecoding(&coder, stream.get()), 0);
    decodeOps(&coder, ops);
    std::int64_t before = stream->codedBytes;
    ASSERT_EQ(finishCoding(&coder), 0);
    EXPECT_EQ(stream->codedBytes, before) << "finishing a decoder read or wrote words";
    word = 0;
    for (int i = 0; i < 32; ++i)
        word = word << 1 | static_cast<std::uint32_t>(readBit(stream.get()));
    EXPECT_EQ(word, kSentinel);
    EXPECT_EQ(stream->status, 0);

    // The same with the closing bits checked in place of the finish.
    stream = std::make_unique<ArchiveStream>();
    ASSERT_EQ(open(stream.get(), "s.zol"), 0);
    for (int i = 0; i < 32; ++i) readBit(stream.get());
    ASSERT_EQ(startDecoding(&coder, stream.get()), 0);
    decodeOps(&coder, ops);
    EXPECT_EQ(closedAsWritten(&coder), 1);
    EXPECT_EQ(stream->codedBytes, afterCoder) << "the check did not take the closing word";
    word = 0;
    for (int i = 0; i < 32; ++i)
        word = word << 1 | static_cast<std::uint32_t>(readBit(stream.get()));
    EXPECT_EQ(word, kSentinel);
    EXPECT_EQ(stream->status, 0);
}

struct StartFailure {
    const char* name;
    bool failReads;
};

class CoderStartFailure : public CodingParamTest<StartFailure> {};

// A stream whose first word cannot be read: startDecoding hands back the stream's code
// and leaves the coder's mode alone.
TEST_P(CoderStartFailure, ReturnsTheStreamStatusAndKeepsMode) {
    mem.put("empty.zol", {});
    mem.put("short.zol", {0x12, 0x34});
    for (const char* name : {"empty.zol", "short.zol"}) {
        SCOPED_TRACE(name);
        auto stream = std::make_unique<ArchiveStream>();
        ASSERT_EQ(open(stream.get(), name), 0);
        mem.failReads = GetParam().failReads;
        ArithCoder coder;
        coder.mode = 1;
        int r = startDecoding(&coder, stream.get());
        EXPECT_LT(r, 0);
        EXPECT_EQ(r, stream->status);
        EXPECT_EQ(coder.mode, 1);
        mem.failReads = false;
    }
}

INSTANTIATE_TEST_SUITE_P(Coder, CoderStartFailure,
                         ::testing::Values(StartFailure{"missing_data", false},
                                           StartFailure{"read_error", true}),
                         RowName());

struct RangeError {
    const char* name;
    std::uint32_t cumLow, freq, total;
};

const RangeError kRangeErrors[] = {
    {"zero_freq", 0, 0, 3},        {"zero_freq_at_top", 2, 0, 3}, {"one_past_total", 2, 2, 3},
    {"whole_past_total", 0, 4, 3}, {"cumlow_at_total", 3, 1, 3},
};

class CoderRangeError : public CodingParamTest<RangeError> {};

TEST_P(CoderRangeError, EncodeSymbolEndsTheCommandAtLine227) {
    const RangeError& e = GetParam();
    auto status = exitStatusOf([&] {
        encodeEvents([&](ArithCoder* c) {
            encodeSymbol(c, 0, 1, 2);  // a valid symbol first: the check is on every call
            encodeSymbol(c, e.cumLow, e.freq, e.total);
        });
    });
    ASSERT_TRUE(status.has_value()) << "the range error did not end the command";
    EXPECT_EQ(*status, -0x301);
    EXPECT_EQ(mem.out, assertMessage(227, "arith", "Arith coding range error!"));
}

TEST_P(CoderRangeError, RemoveSymbolEndsTheCommandAtLine247) {
    const RangeError& e = GetParam();
    Bytes coded = encodeEvents([](ArithCoder* c) { encodeSymbol(c, 0, 1, 2); });
    auto status = exitStatusOf([&] {
        decodeArbitrary(coded, [&](ArithCoder* c) {
            removeSymbol(c, 0, 1, 2);
            removeSymbol(c, e.cumLow, e.freq, e.total);
        });
    });
    ASSERT_TRUE(status.has_value()) << "the range error did not end the command";
    EXPECT_EQ(*status, -0x301);
    EXPECT_EQ(mem.out, assertMessage(247, "arith", "Arith coding range error!"));
}

INSTANTIATE_TEST_SUITE_P(Coder, CoderRangeError, ::testing::ValuesIn(kRangeErrors), RowName());

// The boundary cases of the check are valid: a symbol that ends exactly at the total.
TEST_F(CodingTest, SymbolEndingAtTheTotalIsValid) {
    const std::vector<CoderOp> ops = {symbolOp(2, 1, 3), symbolOp(0, 3, 3),
                                      symbolOp(16384, 1, 16385), symbolOp(0, 1, 1)};
    Bytes coded = encodeEvents([&](ArithCoder* c) { encodeOps(c, ops); });
    decodeEvents(coded, [&](ArithCoder* c) { decodeOps(c, ops); });
    EXPECT_EQ(mem.out, "");
}

}  // namespace
}  // namespace zolu::testing
