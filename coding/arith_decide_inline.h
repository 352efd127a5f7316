// coding/arith_decide_inline.h: expansion's renormalisation, as one shift of the place
// and the stream bits below it, and its decisions at a split of the interval: the plain
// forms and the written-out ones held to them. Include coding/arith.h, not this file.
#pragma once

#include <cstdint>

#include "coding/bit_run.h"

namespace zolu {
namespace arith_detail {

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
#if defined(__x86_64__) && defined(__GNUC__) && !defined(ZOLU_PORTABLE)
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
#if defined(__x86_64__) && defined(__GNUC__) && !defined(ZOLU_PORTABLE)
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

}  // namespace arith_detail
}  // namespace zolu
