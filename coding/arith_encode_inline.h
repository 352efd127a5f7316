// coding/arith_encode_inline.h: compression's coding steps, on the registers of
// EncoderRegs and on the coder itself, and the renormalisation that writes the settled
// words out. Include coding/arith.h, not this file.
#pragma once

#include <cstdint>

namespace zolu {
namespace arith_detail {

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

inline void encodeSymbol(EncoderRegs& r, std::uint32_t cumLow, std::uint32_t freq,
                         std::uint32_t total) {
    using namespace arith_detail;
    store(r, divide(intervalOf(r), cumLow, freq, total, kEncodeCheckLine));
    encoderRenormalise(r);
}

inline void encodeUniformBits(EncoderRegs& r, std::uint32_t v, int bits) {
    using namespace arith_detail;
    store(r, divideBits(intervalOf(r), v, bits, kEncodeCheckLine));
    encoderRenormalise(r);
}

inline void encodeBit(EncoderRegs& r, int bit, std::uint32_t count0, std::uint32_t count1) {
    using namespace arith_detail;
    const Interval v = intervalOf(r);
    store(r, decided(v, splitPoint(v, count0, count1), bit));
    encoderRenormalise(r);
}

// encodeBit for counts held inside the domain of decisionShare, with their share: one
// check fewer on every decision.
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

// The same operations on the coder itself, for callers that make one decision at a time.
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

}  // namespace zolu
