// coding/arith_inline.h: the interval arithmetic under the coding operations of
// coding/arith.h, which are inline because every residual passes through several of them:
// the constants, the renormalisation step count and the divisions of the interval, the
// same in both directions. Compression's steps are in coding/arith_encode_inline.h,
// expansion's in coding/arith_decide_inline.h (its renormalisation and decisions) and
// coding/arith_decode_inline.h. Include coding/arith.h, not these files.
//
// Renormalisation does not walk the interval one bit at a time. The bits on which
// low and high agree are settled and shift out together; after them, while low lies
// in the second quarter and high in the third, each step is an underflow. The
// settled bits always come first and the underflows after them (once low < half
// <= high, no step can settle a bit again), so one renormalisation is one run of
// settled bits, then one run of underflows: one shift of the interval, and of the bits
// that cross into the stream (see coding/arith.h).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "stream/error.h"

namespace zolu {
namespace arith_detail {

constexpr int kCodeBits = kCoderBits;
constexpr std::uint32_t kTop = (1u << kCodeBits) - 1;  // the full interval is 0 .. kTop
constexpr std::uint32_t kHalf = 1u << (kCodeBits - 1);
constexpr std::uint32_t kQuarter = kHalf >> 1;
constexpr std::uint32_t kThreeQuarters = kHalf + kQuarter;
// Below this total (and within the interval's width) every product of the interval
// division fits 32 bits, so the narrower division gives the same quotients.
constexpr std::uint32_t kNarrowTotal = kShareableTotal;
static_assert(kFullRange == kTop + 1);

// Where the range check of the symbol division reports itself, by direction.
constexpr int kEncodeCheckLine = 227;
constexpr int kDecodeCheckLine = 247;

// Division by a model total as a multiplication: for d below kReciprocals.size(),
// kReciprocals[d] = floor(2^47 / d) + 1. A product a b kReciprocals[d] exceeds
// a b 2^47 / d by at most a b, so while a b < 2^32 the product shifted down by 47
// exceeds a b / d by less than 2^-15, which is less than the distance 1/d from any
// fraction of denominator d that is not whole to the next whole number: its floor is
// the exact quotient. The coder multiplies in the order that puts the fewest steps
// after the interval is known.
constexpr int kReciprocalShift = 47;
extern const std::array<std::uint64_t, kNarrowTotal> kReciprocals;

// Where the place stands in DecoderRegs::place, and the room for held bits below it
// once a whole word joins them.
constexpr int kPlaceShift = 64 - kCodeBits;
constexpr int kWordRoom = kPlaceShift - 32;

inline std::uint64_t atPlace(std::uint32_t v) {
    return std::uint64_t{v} << kPlaceShift;
}

}  // namespace arith_detail

inline std::uint32_t placeOf(const DecoderRegs& r) {
    return static_cast<std::uint32_t>(r.place >> arith_detail::kPlaceShift);
}

// The share splitPoint takes in its first branch, where the two give the same split.
// Outside the domain the table index wraps and only the decision is wrong.
inline std::uint64_t decisionShare(std::uint32_t count0, std::uint32_t count1) {
    using namespace arith_detail;
    return std::uint64_t{count0} * kReciprocals[(count0 + count1) & (kNarrowTotal - 1)];
}

namespace arith_detail {

// Steps of renormalisation for low < high <= kTop (0 .. 16): the leading bits on which
// low and high agree settle; after them come as many underflows as the bits below the
// first differing one are 1 in low and 0 in high, counted down from there. Those are
// the leading zeros of ~(low & ~high) from that bit on; moved up by one first, that word
// keeps its bit 0 set, which ends the count where the bits end, and moved up by the
// agreeing bits' count its bit below the first differing one lands on bit 31.
// ~(low & ~high) does not wait for that count: one step fewer after it than counting
// the underflows on low & ~high itself.
inline int renormalisationSteps(std::uint32_t low, std::uint32_t high) {
    const int lead = __builtin_clz(low ^ high);  // 15 + the settled bits, at most 31
    const std::uint32_t open = ~((low & ~high) << 1);
    return lead - (32 - kCodeBits) + __builtin_clz(open << lead);  // open << lead is never 0
}

// The interval after n = settled + underflow steps. A settling step shifts the agreed
// top bit out; an underflow step drops bit 15, which is 1 in low and 0 in high, keeping
// bit 16. Either way low loses its top n bits below bit 16 and shifts left, and high
// the same with bit 16 kept at 1 and ones coming in at the bottom:
//   low' = (low << n) mod 2^16,  high' = 2^16 + (high << n) mod 2^16 + (2^n - 1),
// so the width high - low + 1 simply doubles n times.
inline std::uint32_t shiftedLow(std::uint32_t low, int n) {
    return static_cast<std::uint32_t>((std::uint64_t{low} << n) & (kHalf - 1));
}

// An interval [low, high] as both directions narrow it.
struct Interval {
    std::uint32_t low;
    std::uint32_t high;
};

inline Interval intervalOf(const DecoderRegs& r) {
    return {r.low, r.low + r.range - 1};
}
inline Interval intervalOf(const EncoderRegs& r) {
    return {r.low, r.low + r.range - 1};
}
inline void store(EncoderRegs& r, Interval v) {
    // The value moves with low, also down where a clamp takes low below where it was.
    r.value += static_cast<std::uint64_t>(
        static_cast<std::int64_t>(static_cast<std::int32_t>(v.low - r.low)));
    r.low = v.low;
    r.range = v.high - v.low + 1;
}
inline void store(DecoderRegs& r, Interval v) {
    r.place -= atPlace(v.low - r.low);
    r.low = v.low;
    r.range = v.high - v.low + 1;
}

inline std::uint32_t rangeOf(Interval v) {
    return v.high - v.low + 1;
}

inline Interval clamped(Interval v, std::uint32_t newLow, std::uint32_t newHigh) {
    if (newHigh >= v.high) newHigh = v.high;
    if (newLow >= newHigh) newLow = newHigh - 1;
    return {newLow, newHigh};
}

// Narrows the interval to the share of the symbol whose counts run from cumLow up to end
// (cumLow plus its frequency); identical in both directions.
inline Interval divideSpan(Interval v, std::uint32_t cumLow, std::uint32_t end, std::uint32_t total,
                           int line) {
    if (end <= cumLow || end > total) [[unlikely]] {  // a frequency of 0, or one that wraps
        assertFailed(line, "arith", "Arith coding range error!");
    }
    const std::uint32_t range = rangeOf(v);
    std::uint32_t newHigh, newLow;
    if (total < kNarrowTotal && range < kFullRange) [[likely]] {
        // range / total as a fraction of 2^47 a little above it, ready before the symbol
        // is found: scaled = range (2^47 / total + e), 0 < e <= 1. For k <= total,
        // k scaled <= range 2^47 + total range < 2^64, and k scaled / 2^47 exceeds
        // k range / total by k range e / 2^47 < 2^32 / 2^47 = 2^-15 < 1 / total: the floor
        // is exact, as for the split of a decision.
        const std::uint64_t scaled = range * kReciprocals[total];
        newHigh = v.low + static_cast<std::uint32_t>((end * scaled) >> kReciprocalShift) - 1;
        newLow = v.low + static_cast<std::uint32_t>((cumLow * scaled) >> kReciprocalShift);
    } else {
        const std::uint64_t wide = static_cast<std::uint64_t>(static_cast<std::int32_t>(v.high) -
                                                              static_cast<std::int32_t>(v.low)) +
                                   1;
        newHigh = static_cast<std::uint32_t>(v.low + (end * wide) / total - 1);
        newLow = static_cast<std::uint32_t>(v.low + (wide * cumLow) / total);
    }
    return clamped(v, newLow, newHigh);
}

// The same for the symbol's count below it and its frequency.
inline Interval divide(Interval v, std::uint32_t cumLow, std::uint32_t freq, std::uint32_t total,
                       int line) {
    return divideSpan(v, cumLow, cumLow + freq, total, line);
}

// The same for a total of 2^bits and a share of one count: division by a power of two.
inline Interval divideBits(Interval v, std::uint32_t value, int bits, int line) {
    if (value >= (std::uint32_t{1} << bits)) [[unlikely]] {
        assertFailed(line, "arith", "Arith coding range error!");
    }
    const std::uint32_t range = rangeOf(v);
    if (range > kFullRange) [[unlikely]] {
        return divide(v, value, 1, std::uint32_t{1} << bits, line);
    }
    return clamped(v, v.low + ((range * value) >> bits),
                   v.low + (((value + 1) * range) >> bits) - 1);
}

inline std::uint32_t splitPoint(Interval v, std::uint32_t count0, std::uint32_t count1) {
    const std::uint32_t range = rangeOf(v);
    std::uint32_t split;
    const std::uint32_t sum = count0 + count1;
    if (count0 < sum && sum < kNarrowTotal && range <= kFullRange) [[likely]] {
        // The share count0 / sum as a fraction of 2^47 a little above it, known before the
        // interval is: share = count0 (2^47 / sum + e) with 0 < e <= 1, below 2^47 as
        // count0 < sum, so range share fits 64 bits. range share / 2^47 exceeds
        // range count0 / sum by at most 2^17 2^15 / 2^47 = 2^-15 < 1 / sum, less than the
        // distance from any fraction of denominator sum that is not whole to the next
        // whole number: its floor is the exact quotient, with one multiply after range.
        const std::uint64_t share = std::uint64_t{count0} * kReciprocals[sum];
        split = v.low + static_cast<std::uint32_t>((range * share) >> kReciprocalShift);
    } else {
        const std::uint64_t wide = static_cast<std::uint64_t>(static_cast<std::int32_t>(v.high) -
                                                              static_cast<std::int32_t>(v.low)) +
                                   1;
        std::uint64_t wideSum = std::uint64_t{count0} + count1;
        if (wideSum == 0) wideSum = 1;  // only a stream no encoder wrote gets here
        split = static_cast<std::uint32_t>(v.low + (wide * count0) / wideSum);
    }
    if (split >= v.high) split = v.high - 1;
    return split;
}

// One decision at the split: 0 keeps [low, split - 1], 1 keeps [split, high]. Both ends
// are chosen by mask: the decision is the data, no branch guesses it well.
inline Interval decided(Interval v, std::uint32_t split, int bit) {
    const std::uint32_t one = 0u - static_cast<std::uint32_t>(bit != 0);
    return {(split & one) | (v.low & ~one), (v.high & one) | ((split - 1) & ~one)};
}

inline std::uint32_t countAt(Interval v, std::uint32_t offset, std::uint32_t total) {
    const std::uint32_t range = rangeOf(v);
    std::uint32_t count;
    if (total < kNarrowTotal && offset <= kFullRange && range <= kFullRange && range != 0)
        [[likely]] {
        // The product stays below 2^32 here. On the processors measured the 32-bit
        // integer divider answers sooner than a round trip through double precision,
        // and the quotient is the exact floor with no argument about rounding.
        count = (offset * total - 1) / range;
    } else {
        const std::uint64_t wide = static_cast<std::uint64_t>(static_cast<std::int32_t>(v.high) -
                                                              static_cast<std::int32_t>(v.low)) +
                                   1;
        if (wide == 0) return 0;  // an interval no encoder leaves
        count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>((std::uint64_t{offset} * total - 1) / wide, total));
    }
    return count < total ? count : total - 1;
}

}  // namespace arith_detail

}  // namespace zolu
