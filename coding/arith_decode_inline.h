// coding/arith_decode_inline.h: expansion's coding operations, on the registers of
// DecoderRegs and on the coder itself, with the sign-and-uniform-bits step that starts
// the uniform value's division before the decision's renormalisation. Include
// coding/arith.h, not this file.
#pragma once

#include <cstdint>

namespace zolu {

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

[[gnu::always_inline]] inline int decodeBit(DecoderRegs& r, std::uint32_t count0,
                                            std::uint32_t count1) {
    using namespace arith_detail;
    return decideAt(r, splitPoint(intervalOf(r), count0, count1) - r.low);
}

// decodeBit for counts held inside the domain of decisionShare, with their share: one
// check fewer on every decision.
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
