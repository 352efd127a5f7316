// coding/arith_inline.h: the coding operations of coding/arith.h, inline because every
// residual passes through several of them. Include coding/arith.h, not this file.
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

#include "coding/bit_run.h"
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

// Passes a word of the value that no carry can change any more, with the carry above
// it, to the words waiting for one.
void settleWord(ArithCoder* coder, std::uint64_t word);

// Moves the value's open bits on by a whole word once they reach 32, so that the next
// renormalisation's shift and its carry still fit 64 bits.
inline void settleFullTail(ArithCoder* coder, std::uint64_t* tail, std::int32_t* tailBits) {
    if (*tailBits < 32) return;
    const int rest = *tailBits - 32;
    const std::uint64_t word = *tail >> rest;
    *tail &= (std::uint64_t{1} << rest) - 1;
    *tailBits = rest;
    settleWord(coder, word);
}

// The same on the registers right after a renormalisation, when low < 2^16: the tail is
// then the value's bits from bit 16 up.
inline void settleFullWord(EncoderRegs& r) {
    if (r.tailBits < 32) return;
    const int rest = r.tailBits - 32;
    const std::uint64_t word = r.value >> (rest + 16);
    r.value &= (std::uint64_t{1} << (rest + 16)) - 1;
    r.tailBits = rest;
    settleWord(r.coder, word);
}

EncoderRegs encoderRenormaliseBitwise(EncoderRegs r);

// n steps shift the tail left by n; the n + 1 bits of low from bit 16 up after the same
// shift join it at the bottom, the first of them a carry into its last bit: the value
// (tail 2^16 + low) simply shifts by n, and low becomes its lowest 16 bits.
inline void encoderRenormalise(EncoderRegs& r) {
    const std::uint32_t low = r.low;
    const std::uint32_t high = low + r.range - 1;
    if (low >= high || high > kTop) [[unlikely]] {
        r = encoderRenormaliseBitwise(r);  // outside the coder's invariants: step by step
        return;
    }
    const int n = renormalisationSteps(low, high);
    // Below 2^48 before: at most 31 open bits, their carry and low's 17 bits.
    r.value <<= n;
    r.tailBits += n;
    r.low = static_cast<std::uint32_t>(r.value) & (kHalf - 1);  // shiftedLow(low, n)
    r.range <<= n;  // at most kFullRange again, as high is back below it
    settleFullWord(r);
}

// n steps of renormalisation on the place: n readBit calls on the stream's bit position
// held in r, as one run. The bits still to take stand right below the place, so the
// place and they move up together; the next word joins them when a run reaches past
// them. A run is at most 16 steps (the width, at least 2, doubles into at most kFullRange), so
// a word is fetched only while at most 15 bits are held, and then it fits below them. As
// readBit does, a failed fetch keeps the old word, whose bits then mean nothing.
[[gnu::always_inline]] inline void shiftPlace(DecoderRegs& r, int n) {
    std::uint64_t place = r.place;
    int held = r.held;
    if (n > held) [[unlikely]] {
        place |= std::uint64_t{fetchWord(r.stream)} << (kWordRoom - held);  // held < n <= 16
        held += 32;
    }
    r.place = place << n;
    r.held = held - n;
}

DecoderRegs decoderRenormaliseBitwise(DecoderRegs r);

// The same for an interval whose high end the caller has at hand.
[[gnu::always_inline]] inline void decoderRenormalise(DecoderRegs& r, std::uint32_t high) {
    const std::uint32_t low = r.low;
    if (low >= high || high > kTop) [[unlikely]] {
        r = decoderRenormaliseBitwise(r);
        return;
    }
    // No branch on how many bits move: zero settled bits or zero underflows leave the
    // values as they are, and which case comes is as unpredictable as the data.
    const int n = renormalisationSteps(low, high);
    // Every step maps low and code alike (v to 2v - subtrahend), with the stream's bit
    // coming in at the bottom of code, so code - low doubles and takes in the bits.
    // Taken modulo 2^kCoderBits, as a stream no encoder wrote may push code outside the interval.
    shiftPlace(r, n);
    r.low = shiftedLow(low, n);
    r.range <<= n;  // at most kFullRange again, as in compression
}

// decoderRenormalise for an interval that seldom needs a step (the likely side of a
// lopsided decision): a branch on whether any bit moves, which the predictor gets right
// nearly always, so that the next decision starts from the interval as it stands rather
// than after the step count. Written as a jump for x86-64 so that no compiler folds it
// away (shifts by 0 change nothing) or turns it into moves that wait for the count.
[[gnu::always_inline]] inline void decoderRenormaliseSeldom(DecoderRegs& r, std::uint32_t high) {
#if defined(__x86_64__) && defined(__GNUC__)
    const std::uint32_t low = r.low;
    if (low >= high || high > kTop) [[unlikely]] {
        r = decoderRenormaliseBitwise(r);
        return;
    }
    const int n = renormalisationSteps(low, high);
    __asm__ goto("test %0, %0\n\tjnz %l[steps]" : : "r"(n) : "cc" : steps);
    return;
steps:
    shiftPlace(r, n);
    r.low = shiftedLow(low, n);
    r.range <<= n;
#else
    decoderRenormalise(r, high);
#endif
}

[[gnu::always_inline]] inline void decoderRenormalise(DecoderRegs& r) {
    decoderRenormalise(r, r.low + r.range - 1);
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

// The decision at low + s, s < range, without the renormalisation after it: 0 keeps
// [low, low + s - 1], 1 the rest, with the new ends chosen by masks on the one comparison;
// the decided interval in r, with its high end.
[[gnu::always_inline]] inline int decideOnlyPlain(DecoderRegs& r, std::uint32_t s,
                                                  std::uint32_t* end) {
    std::uint32_t low = r.low;
    std::uint64_t place = r.place;
    std::uint32_t high = low + r.range - 1, range = r.range - s;
    // The held bits below the place never reach the split's place, whose low bits are 0.
    const std::uint64_t cut = atPlace(s);
    const int bit = place >= cut;
    const std::uint32_t one = 0u - static_cast<std::uint32_t>(bit);
    high = (high & one) | ((low + s - 1) & ~one);
    range = (range & one) | (s & ~one);
    low += s & one;
    place -= cut & (std::uint64_t{0} - static_cast<std::uint64_t>(bit));
    r.low = low;
    r.place = place;
    r.range = range;
    *end = high;
    return bit;
}

// The decision with its renormalisation: the form every processor compiles, and the one
// decideAt and decideExpecting are held to by the tests.
[[gnu::always_inline]] inline int decideAtPlain(DecoderRegs& r, std::uint32_t s) {
    std::uint32_t high;
    const int bit = decideOnlyPlain(r, s, &high);
    decoderRenormalise(r, high);
    return bit;
}

// decideOnlyPlain with the moves of decideAt (below).
[[gnu::always_inline]] inline int decideOnly(DecoderRegs& r, std::uint32_t s, std::uint32_t* end) {
#if defined(__x86_64__) && defined(__GNUC__)
    std::uint32_t low = r.low;
    std::uint64_t place = r.place;
    std::uint32_t high = low + r.range - 1, range = r.range - s;
    const std::uint64_t cut = atPlace(s);
    const int bit = place >= cut;
    const std::uint32_t lowS = low + s, highS = low + s - 1;
    const std::uint64_t placeS = place - cut;
    __asm__(
        "cmp %[cut], %[place]\n\t"
        "cmovae %[lowS], %[low]\n\t"
        "cmovb %[highS], %[high]\n\t"
        "cmovb %[s], %[range]\n\t"
        "cmovae %[placeS], %[place]"
        : [low] "+r"(low), [high] "+r"(high), [range] "+r"(range), [place] "+r"(place)
        : [s] "r"(s), [lowS] "r"(lowS), [highS] "r"(highS), [placeS] "r"(placeS), [cut] "r"(cut)
        : "cc");
    r.low = low;
    r.place = place;
    r.range = range;
    *end = high;
    return bit;
#else
    return decideOnlyPlain(r, s, end);
#endif
}

// decideAtPlain with the new ends chosen by conditional moves on the one comparison, each
// ready a step after it: the decision is the data, no branch guesses it well, and the
// masks put two more steps before renormalisation can start. Written out for x86-64 so
// that no compiler turns the moves back into a branch or into masks; elsewhere the plain
// form is the one.
[[gnu::always_inline]] inline int decideAt(DecoderRegs& r, std::uint32_t s) {
    std::uint32_t high;
    const int bit = decideOnly(r, s, &high);
    decoderRenormalise(r, high);
    return bit;
}

// decideAt for a decision whose outcome nearly always equals `expected`: the renormalisation
// starts from that outcome's interval, which waits for no comparison, and the comparison
// only steers a branch that the predictor gets right almost every time.
template <int expected>
[[gnu::always_inline]] inline int decideExpecting(DecoderRegs& r, std::uint32_t s) {
    const std::uint64_t cut = atPlace(s);
    const int bit = r.place >= cut;
    if (bit == expected) [[likely]] {
        if constexpr (expected == 1) {
            const std::uint32_t high = r.low + r.range - 1;
            r.low += s;
            r.place -= cut;
            r.range -= s;
            decoderRenormaliseSeldom(r, high);
        } else {
            r.range = s;
            decoderRenormaliseSeldom(r, r.low + s - 1);
        }
        return expected;
    }
    return decideAt(r, s);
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

inline EncoderRegs loadEncoder(ArithCoder* coder) {
    const auto low = static_cast<std::uint32_t>(coder->low);
    return {low, static_cast<std::uint32_t>(coder->high) - low + 1, (coder->tail << 16) + low,
            coder->tailBits, coder};
}

inline void storeEncoder(ArithCoder* coder, const EncoderRegs& r) {
    coder->low = static_cast<std::int32_t>(r.low);
    coder->high = static_cast<std::int32_t>(r.low + r.range - 1);
    coder->tail = (r.value - r.low) >> 16;
    coder->tailBits = r.tailBits;
}

inline DecoderRegs loadDecoder(const ArithCoder* coder) {
    ArchiveStream* s = coder->stream;
    using namespace arith_detail;
    const std::int32_t held = s->bitCount + 1;  // 0 .. 32
    DecoderRegs r;
    r.low = static_cast<std::uint32_t>(coder->low);
    r.held = held;
    const std::uint64_t rest = (std::uint64_t{s->bitWord} << (32 - held)) & 0xFFFFFFFFu;
    r.place =
        atPlace((static_cast<std::uint32_t>(coder->code) - r.low) & kTop) | (rest << kWordRoom);
    r.range = static_cast<std::uint32_t>(coder->high) - r.low + 1;
    r.stream = s;
    return r;
}

inline void storeDecoder(ArithCoder* coder, const DecoderRegs& r) {
    coder->low = static_cast<std::int32_t>(r.low);
    coder->high = static_cast<std::int32_t>(r.low + r.range - 1);
    coder->code = static_cast<std::int32_t>(r.low + placeOf(r));
    r.stream->bitCount = r.held - 1;
}

inline void encodeSymbol(EncoderRegs& r, std::uint32_t cumLow, std::uint32_t freq,
                         std::uint32_t total) {
    using namespace arith_detail;
    store(r, divide(intervalOf(r), cumLow, freq, total, kEncodeCheckLine));
    encoderRenormalise(r);
}

[[gnu::always_inline]] inline std::uint32_t decodeCount(const DecoderRegs& r, std::uint32_t total) {
    if (total == 0) return 0;
    return arith_detail::countAt(arith_detail::intervalOf(r), placeOf(r) + 1, total);
}

[[gnu::always_inline]] inline void removeSymbol(DecoderRegs& r, std::uint32_t cumLow,
                                                std::uint32_t freq, std::uint32_t total) {
    using namespace arith_detail;
    store(r, divide(intervalOf(r), cumLow, freq, total, kDecodeCheckLine));
    decoderRenormalise(r);
}

// removeSymbol for a symbol given by its counts below and up to its end, as a search
// finds them.
[[gnu::always_inline]] inline void removeSpan(DecoderRegs& r, std::uint32_t cumLow,
                                              std::uint32_t end, std::uint32_t total) {
    using namespace arith_detail;
    store(r, divideSpan(intervalOf(r), cumLow, end, total, kDecodeCheckLine));
    decoderRenormalise(r);
}

inline std::uint32_t decodeUniform(DecoderRegs& r, std::uint32_t n) {
    std::uint32_t v = decodeCount(r, n);
    removeSymbol(r, v, 1, n);
    return v;
}

inline void encodeUniformBits(EncoderRegs& r, std::uint32_t v, int bits) {
    using namespace arith_detail;
    store(r, divideBits(intervalOf(r), v, bits, kEncodeCheckLine));
    encoderRenormalise(r);
}

[[gnu::always_inline]] inline std::uint32_t decodeUniformBits(DecoderRegs& r, int bits) {
    using namespace arith_detail;
    const std::uint32_t range = r.range;
    if (range - 1 < kFullRange && bits <= 14) [[likely]] {
        // decodeCount and divideBits on the width: (place + 1) 2^bits stays within 2^31,
        // and its less 1 is the place moved up by `bits` with ones below it.
        const std::uint32_t total = std::uint32_t{1} << bits;
        std::uint32_t v =
            (static_cast<std::uint32_t>(r.place >> (kPlaceShift - bits)) | (total - 1)) / range;
        if (v >= total) v = total - 1;
        std::uint32_t below = (range * v) >> bits;  // the new low, less low
        const std::uint32_t end =
            ((v + 1) * range) >> bits;  // one past the new high, at most range
        if (below + 1 >= end) below = end - 2;
        r.low += below;
        r.place -= atPlace(below);
        r.range = end - below;
        decoderRenormalise(r);
        return v;
    }
    std::uint32_t v = decodeCount(r, std::uint32_t{1} << bits);
    store(r, divideBits(intervalOf(r), v, bits, kDecodeCheckLine));
    decoderRenormalise(r);
    return v;
}

// decodeBitAt(r, share) and then decodeUniformBits(r, bits), 1 <= bits <= 14, with the
// division of the uniform value started before the decision's renormalisation, which it
// would wait for. That renormalisation doubles the width n times and takes n stream bits
// into the place, so the value's dividend (the place of the renormalised interval moved
// up by `bits`, with ones below) shifted down by n is the decided interval's place moved
// up by `bits` with (2^bits - 1) >> n below, and the width it is divided by is the decided
// one: the quotient is the same. With all ones below instead, which waits for no n, the
// quotient can only come out one too large, as the two dividends differ by less than
// 2^bits and the decided width is at least that; the product with the width tells. An
// interval outside the coder's invariants, a place outside the interval, a width below
// 2^bits and a renormalisation that fetches a word take the plain path.
[[gnu::always_inline]] inline int decodeBitThenUniformBits(DecoderRegs& r, std::uint64_t share,
                                                           int bits, std::uint32_t* value) {
    using namespace arith_detail;
    const std::uint32_t range = r.range;
    const auto s = static_cast<std::uint32_t>((range * share) >> kReciprocalShift);
    if (s >= range - 1) [[unlikely]] {
        const int bit = decideAt(r, range - 2);
        *value = decodeUniformBits(r, bits);
        return bit;
    }
    const std::uint32_t total = std::uint32_t{1} << bits;
    std::uint32_t high;
    const int bit = decideOnly(r, s, &high);
    std::uint32_t low = r.low, width = r.range;
    std::uint64_t place = r.place;
    const auto moved = static_cast<std::uint32_t>(place >> (kPlaceShift - bits));
    const std::uint32_t q = (moved | (total - 1)) / width;
    int n = 0;  // the steps are counted only on an interval inside the invariants
    if (low >= high || high > kTop || (n = renormalisationSteps(low, high)) > r.held ||
        (place >> kPlaceShift) >= width || width < total) [[unlikely]] {
        decoderRenormalise(r, high);
        *value = decodeUniformBits(r, bits);
        return bit;
    }
    // The decision's renormalisation, which fetches nothing here.
    place <<= n;
    r.held -= n;
    low = shiftedLow(low, n);
    // The uniform value and its ends on the renormalised interval, as decodeUniformBits
    // finds them: the width there is width << n.
    std::uint32_t v = q, product = q * width;
    if (product > (moved | ((total - 1) >> n))) [[unlikely]] {
        --v;
        product -= width;
    }
    std::uint32_t below = (product << n) >> bits;
    const std::uint32_t end = ((product + width) << n) >> bits;
    if (below + 1 >= end) below = end - 2;
    r.low = low + below;
    r.place = place - atPlace(below);
    r.range = end - below;
    decoderRenormalise(r);
    *value = v;
    return bit;
}

inline void encodeBit(EncoderRegs& r, int bit, std::uint32_t count0, std::uint32_t count1) {
    using namespace arith_detail;
    const Interval v = intervalOf(r);
    store(r, decided(v, splitPoint(v, count0, count1), bit));
    encoderRenormalise(r);
}

[[gnu::always_inline]] inline int decodeBit(DecoderRegs& r, std::uint32_t count0,
                                            std::uint32_t count1) {
    using namespace arith_detail;
    return decideAt(r, splitPoint(intervalOf(r), count0, count1) - r.low);
}

// encodeBit and decodeBit for counts held inside the domain of decisionShare, with
// their share: one check fewer on every decision.
inline void encodeBitAt(EncoderRegs& r, int bit, std::uint64_t share) {
    using namespace arith_detail;
    // The split of splitPoint and decided on the width: split - low is s, and the clamp
    // split >= high reads s >= range - 1. 0 keeps [low, low + s - 1], 1 keeps [low + s, high].
    const std::uint32_t range = r.range;
    auto s = static_cast<std::uint32_t>((range * share) >> kReciprocalShift);
    if (s >= range - 1) s = range - 2;
    const std::uint32_t one = 0u - static_cast<std::uint32_t>(bit != 0);
    r.low += s & one;
    r.value += s & one;
    r.range = ((range - s) & one) | (s & ~one);
    encoderRenormalise(r);
}

// `expected` (0 or 1) names the outcome that nearly always comes, -1 none.
template <int expected = -1>
[[gnu::always_inline]] inline int decodeBitAt(DecoderRegs& r, std::uint64_t share) {
    using namespace arith_detail;
    // The split on the width, as in encodeBitAt.
    const std::uint32_t range = r.range;
    auto s = static_cast<std::uint32_t>((range * share) >> kReciprocalShift);
    if (s >= range - 1) [[unlikely]]
        s = range - 2;
    if constexpr (expected < 0) {
        return decideAt(r, s);
    } else {
        return decideExpecting<expected>(r, s);
    }
}

inline void encodeEvenBit(EncoderRegs& r, int bit) {
    const std::uint32_t half = r.range >> 1;  // mid - low
    if (bit == 0) {
        r.range = half;
    } else {
        r.low += half;
        r.value += half;
        r.range -= half;
    }
    arith_detail::encoderRenormalise(r);
}

inline int decodeEvenBit(DecoderRegs& r) {
    return arith_detail::decideAt(r, r.range >> 1);
}

// The same operations on the coder itself, for callers that make one decision at a time.
inline std::uint32_t decodeCount(const ArithCoder* coder, std::uint32_t total) {
    return decodeCount(loadDecoder(coder), total);
}

template <typename Op>
inline auto withDecoder(ArithCoder* coder, Op op) {
    DecoderRegs r = loadDecoder(coder);
    const auto result = op(r);
    storeDecoder(coder, r);
    return result;
}

template <typename Op>
inline void withEncoder(ArithCoder* coder, Op op) {
    EncoderRegs r = loadEncoder(coder);
    op(r);
    storeEncoder(coder, r);
}

inline void encodeSymbol(ArithCoder* coder, std::uint32_t cumLow, std::uint32_t freq,
                         std::uint32_t total) {
    withEncoder(coder, [&](EncoderRegs& r) { encodeSymbol(r, cumLow, freq, total); });
}
inline void encodeUniformBits(ArithCoder* coder, std::uint32_t v, int bits) {
    withEncoder(coder, [&](EncoderRegs& r) { encodeUniformBits(r, v, bits); });
}
inline void encodeBit(ArithCoder* coder, int bit, std::uint32_t count0, std::uint32_t count1) {
    withEncoder(coder, [&](EncoderRegs& r) { encodeBit(r, bit, count0, count1); });
}
inline void encodeEvenBit(ArithCoder* coder, int bit) {
    withEncoder(coder, [&](EncoderRegs& r) { encodeEvenBit(r, bit); });
}

inline void removeSymbol(ArithCoder* coder, std::uint32_t cumLow, std::uint32_t freq,
                         std::uint32_t total) {
    withDecoder(coder, [&](DecoderRegs& r) {
        removeSymbol(r, cumLow, freq, total);
        return 0;
    });
}
inline std::uint32_t decodeUniform(ArithCoder* coder, std::uint32_t n) {
    return withDecoder(coder, [&](DecoderRegs& r) { return decodeUniform(r, n); });
}
inline std::uint32_t decodeUniformBits(ArithCoder* coder, int bits) {
    return withDecoder(coder, [&](DecoderRegs& r) { return decodeUniformBits(r, bits); });
}
inline int decodeBit(ArithCoder* coder, std::uint32_t count0, std::uint32_t count1) {
    return withDecoder(coder, [&](DecoderRegs& r) { return decodeBit(r, count0, count1); });
}
inline int decodeEvenBit(ArithCoder* coder) {
    return withDecoder(coder, [&](DecoderRegs& r) { return decodeEvenBit(r); });
}

}  // namespace zolu
