// tests/coding/coding_harness.h: run coder events into an in-memory container and back.
//
// encodeEvents starts a coder on a fresh ArchiveStream created on the installed
// MemoryPlatform, runs the events, finishes the coder, closes the stream and returns
// the container bytes. decodeEvents opens those bytes, starts a decoder, runs the
// decoding events and finishes. Both can hand back the coder as it stood after the
// events (before finishCoding), so a test can compare the encoder's final interval
// with the decoder's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "coding/arith.h"
#include "stream/archive_stream.h"
#include "support/test_support.h"

namespace zolu::testing {

using Bytes = std::vector<std::uint8_t>;
using Events = std::function<void(ArithCoder*)>;

// 32-bit random words.
class Random {
  public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}
    std::uint32_t operator()() { return static_cast<std::uint32_t>(engine_()); }

  private:
    std::mt19937 engine_;
};

// The interval part of a coder, for comparing encoder and decoder.
struct Interval {
    std::int32_t low;
    std::int32_t high;
    bool operator==(const Interval&) const = default;
};
inline Interval intervalOf(const ArithCoder& c) {
    return {c.low, c.high};
}
std::ostream& operator<<(std::ostream& os, const Interval& i);

// Runs `events` on a fresh encoder and returns the container bytes. `after` (optional)
// receives the coder as it was after the events, before finishCoding.
Bytes encodeEvents(const Events& events, ArithCoder* after = nullptr);
// Opens `bytes`, runs `events` on a fresh decoder and finishes it. `after` as above.
// Fails the test when the decoder had to read beyond the bytes, or when they do not end
// with the closing bits of its last interval and the zeros after them (closedAsWritten).
void decodeEvents(const Bytes& bytes, const Events& events, ArithCoder* after = nullptr);

// Like decodeEvents, for input that no encoder wrote: neither the start nor the stream
// status is checked, so the decoder may run off the end of `bytes` (the stream then
// reports a missing volume and hands out meaningless bits). Returns the number of bytes
// the decoder consumed as words.
std::int64_t decodeArbitrary(const Bytes& bytes, const Events& events);

// One direct coder event, as data: the unit of the expected-call tables and of the
// randomised coder streams.
struct CoderOp {
    enum Kind { kSymbol, kBit, kEven, kUniformBits } kind;
    std::uint32_t a = 0;  // kSymbol: cumLow; kBit, kEven: the decision; kUniformBits: the value
    std::uint32_t b = 0;  // kSymbol: freq; kBit: count0; kUniformBits: the bits
    std::uint32_t c = 0;  // kSymbol: total; kBit: count1
};
inline CoderOp symbolOp(std::uint32_t cumLow, std::uint32_t freq, std::uint32_t total) {
    return {CoderOp::kSymbol, cumLow, freq, total};
}
inline CoderOp bitOp(std::uint32_t bit, std::uint32_t count0, std::uint32_t count1) {
    return {CoderOp::kBit, bit, count0, count1};
}
inline CoderOp evenOp(std::uint32_t bit) {
    return {CoderOp::kEven, bit, 0, 0};
}
inline CoderOp uniformBitsOp(std::uint32_t value, std::uint32_t bits) {
    return {CoderOp::kUniformBits, value, bits, 0};
}
std::ostream& operator<<(std::ostream& os, const CoderOp& op);

void encodeOp(ArithCoder* coder, const CoderOp& op);
// Decodes the event `op` describes and checks that the decoder finds the same symbol
// or decision.
void decodeOp(ArithCoder* coder, const CoderOp& op);
void encodeOps(ArithCoder* coder, const std::vector<CoderOp>& ops);
void decodeOps(ArithCoder* coder, const std::vector<CoderOp>& ops);

// "0101..." for every bit of `bytes`, most significant bit of each byte first.
std::string bitString(const Bytes& bytes);
// The container bytes that hold exactly `bits` (a string of '0' and '1'), padded with
// 0 bits to whole 32-bit words, as the stream stores them.
Bytes bytesOfBits(const std::string& bits);
// The container bytes of the given 32-bit words, most significant byte first.
Bytes bytesOfWords(const std::vector<std::uint32_t>& words);
std::string hexWords(const Bytes& bytes);

// What a vector says the stream holds: the exact bit string written (the rest of the
// last word is 0 padding) and/or the exact 32-bit words. Either may be empty.
struct ExpectedStream {
    std::string bits;
    std::vector<std::uint32_t> words;
};
// Checks `coded` against every part of `expected` that is given.
void expectStream(const Bytes& coded, const ExpectedStream& expected);

// The seed of the randomised tests: ZOLU_SEED from the environment, else a fixed value.
// Printed once per test through a gtest property and to standard output.
std::uint64_t testSeed();

// A test fixture that installs a fresh MemoryPlatform for every test.
class CodingTest : public ::testing::Test {
  protected:
    ScopedMemoryPlatform platform_;
    MemoryPlatform& mem = platform_.mem;
};

template <typename Param>
class CodingParamTest : public CodingTest, public ::testing::WithParamInterface<Param> {};

// Names the instances of a table-driven test after the `name` field of their row.
struct RowName {
    template <typename Info>
    std::string operator()(const Info& row) const {
        return row.param.name;
    }
};

// "prefix" followed by the decimal digits of `value`: names of numbered instances.
std::string numberedName(const char* prefix, std::int64_t value);

// The assertion message of the coding layers, as the user sees it.
std::string assertMessage(int line, const std::string& file, const std::string& what);

}  // namespace zolu::testing
