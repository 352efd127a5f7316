// coding/arith_inline.h: the coding operations of coding/arith.h, inline because every
// residual passes through several of them. Include coding/arith.h, not this file.
//
// Renormalisation does not walk the interval one bit at a time. The bits on which
// low and high agree are settled and shift out together; after them, while low lies
// in the second quarter and high in the third, each step is an underflow. The
// settled bits always come first and the underflows after them (once low < half
// <= high, no step can settle a bit again), so one renormalisation is one run of
// settled bits, then one run of underflows, and its bits move with one stream call.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "coding/bit_run.h"
#include "stream/error.h"

namespace zolu {
namespace arith_detail {

constexpr int kCodeBits = 17;
constexpr std::uint32_t kTop = (1u << kCodeBits) - 1;  // the full interval is 0 .. kTop
constexpr std::uint32_t kHalf = 1u << (kCodeBits - 1);
constexpr std::uint32_t kQuarter = kHalf >> 1;
constexpr std::uint32_t kThreeQuarters = kHalf + kQuarter;
// Below this total (and within the interval's width) every product of the interval
// division fits 32 bits, so the narrower division gives the same quotients.
constexpr std::uint32_t kNarrowTotal = 1u << (32 - kCodeBits);
constexpr std::uint32_t kFullRange = kTop + 1;

// Where the range check of the symbol division reports itself, by direction.
constexpr int kEncodeCheckLine = 227;
constexpr int kDecodeCheckLine = 247;

// Division by a model total as a multiplication: for d below kReciprocals.size(),
// kReciprocals[d] = floor(2^47 / d) + 1 and floor(x / d) = (x kReciprocals[d]) >> 47
// for every x < 2^32. The multiplier exceeds 2^47 / d by less than 1, so the product
// exceeds x / d by less than x / 2^47 < 2^-15, which is less than the distance 1/d
// from any fraction x / d that is not whole to the next whole number.
constexpr int kReciprocalShift = 47;
extern const std::array<std::uint64_t, kNarrowTotal> kReciprocals;

inline std::uint32_t divideBy(std::uint32_t x, std::uint32_t d) {  // 1 <= d < kNarrowTotal
    // The same as (x kReciprocals[d]) >> 47, taken as the high word of the product with
    // x moved up by 64 - 47 bits: one multiply and no shift across the two words.
    const std::uint64_t raised = std::uint64_t{x} << (64 - kReciprocalShift);
    return static_cast<std::uint32_t>((static_cast<unsigned __int128>(raised) * kReciprocals[d]) >> 64);
}

void encoderRenormaliseBitwise(ArithCoder* c);
void decoderRenormaliseBitwise(ArithCoder* c);

inline std::uint32_t lowMask(int n) { return (std::uint32_t{1} << n) - 1; }  // n <= 31
inline std::uint64_t lowMask64(std::uint32_t n) { return (std::uint64_t{1} << n) - 1; }  // n <= 32

// Leading bits on which low and high agree, for low < high <= kTop: 0 .. 16.
inline int settledBits(std::uint32_t low, std::uint32_t high) {
    return __builtin_clz(low ^ high) - (32 - kCodeBits);
}

// Underflow steps due once low < kHalf <= high (given shifted by the settled bits, whose
// bits above 16 do not matter): how many of the bits below the top one are 1 in low and
// 0 in high, counted from bit 15 down (0 .. 16).
inline int underflowSteps(std::uint32_t low, std::uint32_t high) {
    const std::uint32_t straddle = ((low & ~high) & lowMask(kCodeBits - 1)) << (32 - (kCodeBits - 1));
    return __builtin_clz(~straddle);  // ~straddle keeps its low 16 bits set: never 0
}

// The interval after n = settled + underflow steps. A settling step shifts the agreed
// top bit out; an underflow step drops bit 15, which is 1 in low and 0 in high, keeping
// bit 16. Either way low loses its top n bits below bit 16 and shifts left, and high
// the same with bit 16 kept at 1 and ones coming in at the bottom:
//   low' = (low << n) mod 2^16,  high' = 2^16 + (high << n) mod 2^16 + (2^n - 1).
inline std::uint32_t shiftedLow(std::uint32_t low, int n) {
    return static_cast<std::uint32_t>((std::uint64_t{low} << n) & (kHalf - 1));
}
inline std::uint32_t shiftedHigh(std::uint32_t high, int n) {
    const std::uint64_t ones = (std::uint64_t{1} << n) - 1;
    return static_cast<std::uint32_t>((((std::uint64_t{high} << n) | ones) & (kHalf - 1)) | kHalf);
}

inline void encoderRenormalise(ArithCoder* c) {
    auto low = static_cast<std::uint32_t>(c->low);
    auto high = static_cast<std::uint32_t>(c->high);
    if (low >= high || high > kTop) [[unlikely]] {
        encoderRenormaliseBitwise(c);  // outside the coder's invariants: step by step
        return;
    }
    const int settled = settledBits(low, high);
    const std::uint32_t bits = high >> (kCodeBits - settled);
    // The settled bits go out with the deferred ones (the opposite of the first settled
    // bit) right after the first, as one run built without branches: whether bits are
    // deferred and how many settle is as unpredictable as the data. Deferred bits wait
    // while nothing settles.
    const std::uint32_t deferred = settled > 0 ? static_cast<std::uint32_t>(c->pending) : 0u;
    if (deferred + static_cast<std::uint32_t>(settled) <= 32) [[likely]] {
        const int rest = settled - (settled > 0 ? 1 : 0);  // settled bits after the first
        const std::uint64_t first = bits >> rest;          // 0 when nothing settles
        const std::uint64_t run = (((first << deferred) | ((first ^ 1u) * lowMask64(deferred))) << rest) |
                                  (bits & lowMask(rest));
        writeBits(c->stream, static_cast<std::uint32_t>(run), static_cast<int>(deferred) + settled);
    } else {
        ArchiveStream* s = c->stream;
        const std::uint32_t first = bits >> (settled - 1);
        writeBits(s, first, 1);
        writeRepeated(s, static_cast<int>(first ^ 1u), c->pending);
        if (settled > 1) writeBits(s, bits & lowMask(settled - 1), settled - 1);
    }
    c->pending -= static_cast<std::int32_t>(deferred);
    const int underflows = underflowSteps(low << settled, high << settled);
    c->pending += underflows;
    c->low = static_cast<std::int32_t>(shiftedLow(low, settled + underflows));
    c->high = static_cast<std::int32_t>(shiftedHigh(high, settled + underflows));
}

inline void decoderRenormalise(ArithCoder* c) {
    auto low = static_cast<std::uint32_t>(c->low);
    auto high = static_cast<std::uint32_t>(c->high);
    if (low >= high || high > kTop) [[unlikely]] {
        decoderRenormaliseBitwise(c);
        return;
    }
    // No branch on how many bits move: zero settled bits or zero underflows leave the
    // values as they are, and which case comes is as unpredictable as the data.
    const int settled = settledBits(low, high);
    const int underflows = underflowSteps(low << settled, high << settled);
    const int n = settled + underflows;  // at most 32
    const std::uint32_t bits = readBits(c->stream, n);
    const std::uint32_t newLow = shiftedLow(low, n);
    c->low = static_cast<std::int32_t>(newLow);
    c->high = static_cast<std::int32_t>(shiftedHigh(high, n));
    // Every step maps low and code alike (v to 2v - subtrahend), with the stream's bit
    // coming in at the bottom of code, so code - low doubles and takes in the bits.
    // Taken modulo 2^17, as a stream no encoder wrote may push code outside the interval.
    const std::uint32_t offset = static_cast<std::uint32_t>(c->code) - low;
    c->code = static_cast<std::int32_t>(
        (newLow + static_cast<std::uint32_t>(std::uint64_t{offset} << n) + bits) & kTop);
}

inline std::uint32_t rangeOf(const ArithCoder* c) {
    return static_cast<std::uint32_t>(c->high) - static_cast<std::uint32_t>(c->low) + 1;
}

inline void clampAndStore(ArithCoder* c, std::uint32_t newLow, std::uint32_t newHigh) {
    const auto high = static_cast<std::uint32_t>(c->high);
    if (newHigh >= high) newHigh = high;
    if (newLow >= newHigh) newLow = newHigh - 1;
    c->low = static_cast<std::int32_t>(newLow);
    c->high = static_cast<std::int32_t>(newHigh);
}

// Narrows the interval to the symbol's share; identical in both directions.
inline void divide(ArithCoder* c, std::uint32_t cumLow, std::uint32_t freq, std::uint32_t total,
                   int line) {
    const std::uint32_t end = cumLow + freq;
    if (freq == 0 || end > total || end < cumLow) [[unlikely]] {
        assertFailed(line, "arith", "Arith coding range error!");
    }
    const auto low = static_cast<std::uint32_t>(c->low);
    const std::uint32_t range = rangeOf(c);
    std::uint32_t newHigh, newLow;
    if (total < kNarrowTotal && range <= kFullRange) [[likely]] {
        newHigh = low + divideBy(end * range, total) - 1;
        newLow = low + divideBy(range * cumLow, total);
    } else {
        const std::uint64_t wide = static_cast<std::uint64_t>(c->high - c->low) + 1;
        newHigh = static_cast<std::uint32_t>(low + (end * wide) / total - 1);
        newLow = static_cast<std::uint32_t>(low + (wide * cumLow) / total);
    }
    clampAndStore(c, newLow, newHigh);
}

// The same for a total of 2^bits and a share of one count: division by a power of two.
inline void divideBits(ArithCoder* c, std::uint32_t v, int bits, int line) {
    if (v >= (std::uint32_t{1} << bits)) [[unlikely]] {
        assertFailed(line, "arith", "Arith coding range error!");
    }
    const auto low = static_cast<std::uint32_t>(c->low);
    const std::uint32_t range = rangeOf(c);
    if (range > kFullRange) [[unlikely]] {
        divide(c, v, 1, std::uint32_t{1} << bits, line);
        return;
    }
    clampAndStore(c, low + ((range * v) >> bits), low + (((v + 1) * range) >> bits) - 1);
}

inline std::int32_t splitPoint(const ArithCoder* c, std::uint32_t count0, std::uint32_t count1) {
    const auto low = static_cast<std::uint32_t>(c->low);
    const auto high = static_cast<std::uint32_t>(c->high);
    const std::uint32_t range = rangeOf(c);
    std::uint32_t split;
    const std::uint32_t sum = count0 + count1;
    if (sum < kNarrowTotal && sum != 0 && count0 < kNarrowTotal && range <= kFullRange) [[likely]] {
        split = low + divideBy(range * count0, sum);
    } else {
        const std::uint64_t wide = static_cast<std::uint64_t>(c->high - c->low) + 1;
        std::uint64_t wideSum = std::uint64_t{count0} + count1;
        if (wideSum == 0) wideSum = 1;  // only a stream no encoder wrote gets here
        split = static_cast<std::uint32_t>(low + (wide * count0) / wideSum);
    }
    if (split >= high) split = high - 1;
    return static_cast<std::int32_t>(split);
}

inline std::uint32_t countAt(const ArithCoder* coder, std::uint32_t offset, std::uint32_t total) {
    const std::uint32_t range = rangeOf(coder);
    std::uint32_t count;
    if (total < kNarrowTotal && offset <= kFullRange && range <= kFullRange && range != 0) [[likely]] {
        // The product stays below 2^32 here. On the processors measured the 32-bit
        // integer divider answers sooner than a round trip through double precision,
        // and the quotient is the exact floor with no argument about rounding.
        count = (offset * total - 1) / range;
    } else {
        const std::uint64_t wide = static_cast<std::uint64_t>(coder->high - coder->low) + 1;
        if (wide == 0) return 0;  // an interval no encoder leaves
        count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>((std::uint64_t{offset} * total - 1) / wide, total));
    }
    return count < total ? count : total - 1;
}

}  // namespace arith_detail

inline void encodeSymbol(ArithCoder* coder, std::uint32_t cumLow, std::uint32_t freq,
                         std::uint32_t total) {
    arith_detail::divide(coder, cumLow, freq, total, arith_detail::kEncodeCheckLine);
    arith_detail::encoderRenormalise(coder);
}

inline std::uint32_t decodeCount(const ArithCoder* coder, std::uint32_t total) {
    const std::int64_t offset = std::int64_t{coder->code} - coder->low + 1;
    if (offset <= 0 || total == 0) return 0;
    if (offset > 0xFFFFFFFF) return total - 1;
    return arith_detail::countAt(coder, static_cast<std::uint32_t>(offset), total);
}

inline void removeSymbol(ArithCoder* coder, std::uint32_t cumLow, std::uint32_t freq,
                         std::uint32_t total) {
    arith_detail::divide(coder, cumLow, freq, total, arith_detail::kDecodeCheckLine);
    arith_detail::decoderRenormalise(coder);
}

inline std::uint32_t decodeUniform(ArithCoder* coder, std::uint32_t n) {
    std::uint32_t v = decodeCount(coder, n);
    removeSymbol(coder, v, 1, n);
    return v;
}

inline void encodeUniformBits(ArithCoder* coder, std::uint32_t v, int bits) {
    arith_detail::divideBits(coder, v, bits, arith_detail::kEncodeCheckLine);
    arith_detail::encoderRenormalise(coder);
}

inline std::uint32_t decodeUniformBits(ArithCoder* coder, int bits) {
    std::uint32_t v = decodeCount(coder, std::uint32_t{1} << bits);
    arith_detail::divideBits(coder, v, bits, arith_detail::kDecodeCheckLine);
    arith_detail::decoderRenormalise(coder);
    return v;
}

inline void encodeBit(ArithCoder* coder, int bit, std::uint32_t count0, std::uint32_t count1) {
    const std::int32_t split = arith_detail::splitPoint(coder, count0, count1);
    // Both ends chosen by mask: the decision is the data, no branch guesses it well.
    const std::int32_t one = -static_cast<std::int32_t>(bit != 0);
    coder->low = (split & one) | (coder->low & ~one);
    coder->high = (coder->high & one) | ((split - 1) & ~one);
    arith_detail::encoderRenormalise(coder);
}

inline int decodeBit(ArithCoder* coder, std::uint32_t count0, std::uint32_t count1) {
    const std::int32_t split = arith_detail::splitPoint(coder, count0, count1);
    const int bit = static_cast<std::uint32_t>(coder->code) >= static_cast<std::uint32_t>(split);
    const std::int32_t one = -static_cast<std::int32_t>(bit);
    coder->low = (split & one) | (coder->low & ~one);
    coder->high = (coder->high & one) | ((split - 1) & ~one);
    arith_detail::decoderRenormalise(coder);
    return bit;
}

inline void encodeEvenBit(ArithCoder* coder, int bit) {
    std::int32_t mid = coder->low + ((coder->high - coder->low + 1) >> 1);
    if (bit == 0) {
        coder->high = mid - 1;
    } else {
        coder->low = mid;
    }
    arith_detail::encoderRenormalise(coder);
}

inline int decodeEvenBit(ArithCoder* coder) {
    std::int32_t mid = coder->low + ((coder->high - coder->low + 1) >> 1);
    int bit;
    if (coder->code < mid) {
        bit = 0;
        coder->high = mid - 1;
    } else {
        bit = 1;
        coder->low = mid;
    }
    arith_detail::decoderRenormalise(coder);
    return bit;
}

}  // namespace zolu
