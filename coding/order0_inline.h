// coding/order0_inline.h: the lookups and the expanding path of coding/order0.h, inline
// because every residual's high part goes through them. Include coding/order0.h, not
// this file.
#pragma once

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zolu {
namespace order0_detail {

#if defined(__SSE2__)
// The first of a run's 16 symbols that `above` marks (bit k for symbol k; none means past
// the run), at most `last`, with the counts below it: base and its cumulative count in
// the run less its own count, with no branch on whether it opens the run.
inline std::uint32_t firstMarked(std::uint32_t above, std::uint32_t last,
                                 const std::uint16_t* runCumulative, const std::uint16_t* run,
                                 std::uint32_t base, std::uint32_t* belowCount) {
    // min(first marked, last) in one count: last's own bit stops the count there.
    const auto index = static_cast<std::uint32_t>(__builtin_ctz(above | (1u << last)));
    const std::uint32_t end = base + runCumulative[index];
    *belowCount = end - run[index];
    return index;
}

// The run's 16 cumulative counts as two vectors of 8 16-bit lanes.
inline void loadRun(const std::uint16_t* runCumulative, __m128i* lo, __m128i* hi) {
    *lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(runCumulative));
    *hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(runCumulative + 8));
}
#endif

}  // namespace order0_detail

// The plain forms. Counts are stored in whole runs of kBlock (the last run padded with
// zero counts), so a run can always be read whole.
template <typename Exceeds>
inline std::uint32_t Order0Model::runWhere(Exceeds exceeds, std::uint32_t* sum) const {
    const auto blocks = static_cast<std::uint32_t>(blockSums_.size());
    std::uint32_t below = 0, b = 0;
    while (b + 1 < blocks && !exceeds(below + blockSums_[b])) below += blockSums_[b++];
    *sum = below;
    return b << kBlockBits;
}

template <typename Exceeds>
inline std::uint32_t Order0Model::symbolWhere(std::uint32_t first, std::uint32_t sum,
                                              Exceeds exceeds, std::uint32_t* belowCount) const {
    const std::uint32_t last = std::min(first + kBlock, static_cast<std::uint32_t>(symbols_)) - 1;
    std::uint32_t s = first;
    while (s < last && !exceeds(sum + counts_[s])) sum += counts_[s++];
    *belowCount = sum;
    return s;
}

inline std::uint32_t Order0Model::cumulativePlain(std::uint32_t s) const {
    std::uint32_t sum = 0;
    for (std::uint32_t b = 0; b < s >> kBlockBits; ++b) sum += blockSums_[b];
    for (std::uint32_t t = s & ~(kBlock - 1); t <= s; ++t) sum += counts_[t];
    return sum;
}

inline std::uint32_t Order0Model::findPlain(std::uint32_t c, std::uint32_t* belowCount) const {
    const auto exceeds = [c](std::uint32_t p) { return p > c; };
    std::uint32_t sum = 0;
    const std::uint32_t first = runWhere(exceeds, &sum);
    return symbolWhere(first, sum, exceeds, belowCount);
}

// find(decodeCount(r, total)) without the division. decodeCount's count c is
// min(floor(t / range), total - 1) with t = (code - low + 1) total - 1, and a cumulative
// count P exceeds c exactly when P range > t or P >= total: every comparison find makes
// can be made on the products instead, which are ready as soon as the interval is. With
// the code inside the interval (code - low + 1 <= range), t < total range, so P >= total
// already makes P range > t; only a stream no encoder wrote puts it outside, and there
// the count is looked up as it is. The products stay below 2^31 for counts below
// kProductCountBound.
inline std::uint32_t Order0Model::locatePlain(const DecoderRegs& r, std::uint32_t total,
                                              std::uint32_t* belowCount,
                                              std::uint32_t* endCount) const {
    const std::uint32_t range = r.range;
    const std::uint32_t offset = placeOf(r) + 1;
    std::uint32_t s;
    if (range - 1 < kFullRange && offset <= range && total != 0 && total_ < kProductCountBound) {
        const std::uint32_t t = offset * total - 1;
        const auto exceeds = [range, t](std::uint32_t p) { return p * range > t; };
        std::uint32_t sum = 0;
        const std::uint32_t first = runWhere(exceeds, &sum);
        s = symbolWhere(first, sum, exceeds, belowCount);
    } else {
        s = findPlain(decodeCount(r, total), belowCount);
    }
    *endCount = *belowCount + counts_[s];
    return s;
}

// The forms that run. Their searches are written out here rather than shared with the
// plain forms: shared, g++ 12 compiles the expansion loop they are inlined into to other
// code, and that loop is the one every residual passes through.
inline std::uint32_t Order0Model::cumulative(std::uint32_t s) const {
    const std::uint32_t block = s >> kBlockBits;
    std::uint32_t sum = 0, b = 0;
    for (; b < (block & ~(kBlock - 1)); b += kBlock) sum += spanSums_[b >> kBlockBits];
    for (; b < block; ++b) sum += blockSums_[b];
    return sum + runCumulative_[s];
}

inline std::uint32_t Order0Model::find(std::uint32_t c, std::uint32_t* belowCount) const {
#if defined(__SSE2__)
    const auto n = static_cast<std::uint32_t>(symbols_);
    const std::uint32_t blocks = static_cast<std::uint32_t>(blockSums_.size());
    std::uint32_t sum = 0, b = 0;
    while (b + 1 < blocks && sum + blockSums_[b] <= c) sum += blockSums_[b++];
    const std::uint32_t first = b << kBlockBits;
    const std::uint32_t last = std::min(first + kBlock, n) - 1;  // last symbol of the run
    // Within the run, the symbol is the first whose cumulative count exceeds c; the
    // comparison of all 16 at once takes no branch that depends on the data.
    if (c - sum < 0x8000u) [[likely]] {
        __m128i lo, hi;
        order0_detail::loadRun(runCumulative_.data() + first, &lo, &hi);
        const __m128i key = _mm_set1_epi16(static_cast<std::int16_t>(c - sum));
        const auto above = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(lo, key), _mm_cmpgt_epi16(hi, key))));
        // c beyond the counts: the last symbol.
        return first + order0_detail::firstMarked(above, last - first,
                                                  runCumulative_.data() + first,
                                                  counts_.data() + first, sum, belowCount);
    }
    std::uint32_t s = first;
    while (s < last && sum + counts_[s] <= c) sum += counts_[s++];
    *belowCount = sum;
    return s;
#else
    return findPlain(c, belowCount);
#endif
}

[[gnu::always_inline]] inline std::uint32_t Order0Model::locate(const DecoderRegs& r,
                                                                std::uint32_t total,
                                                                std::uint32_t* belowCount,
                                                                std::uint32_t* endCount) const {
#if defined(__SSE2__)
    const std::uint32_t range = r.range;
    const std::uint32_t offset = placeOf(r) + 1;
    if (range - 1 >= kFullRange || offset > range || total == 0 || total_ >= kProductCountBound)
        [[unlikely]] {
        const std::uint32_t s = find(decodeCount(r, total), belowCount);
        *endCount = *belowCount + counts_[s];
        return s;
    }
    const std::uint32_t t = offset * total - 1;
    const auto exceeds = [&](std::uint32_t p) { return p * range > t; };
    const auto n = static_cast<std::uint32_t>(symbols_);
    const std::uint32_t blocks = static_cast<std::uint32_t>(blockSums_.size());
    std::uint32_t sum = 0, b = 0;
    // Nearly every symbol lies in the first few runs, walked one by one; past them, a
    // walk far into a large alphabet goes by whole spans, then by runs again. It ends at
    // the run where the walk run by run would, the last one when no sum passes.
    const std::uint32_t nearEnd = std::min(blocks - 1, kNearRuns);
    while (b < nearEnd && !exceeds(sum + blockSums_[b])) sum += blockSums_[b++];
    if (b == kNearRuns) [[unlikely]] {
        const auto spans = static_cast<std::uint32_t>(spanSums_.size());
        if (spans > 1 && !exceeds(spanSums_[0])) {
            sum = spanSums_[0];
            b = kBlock;
            for (std::uint32_t g = 1; g + 1 < spans && !exceeds(sum + spanSums_[g]); ++g) {
                sum += spanSums_[g];
                b += kBlock;
            }
        }
        while (b + 1 < blocks && !exceeds(sum + blockSums_[b])) sum += blockSums_[b++];
    }
    const std::uint32_t first = b << kBlockBits;
    const std::uint32_t last = std::min(first + kBlock, n) - 1;
    // The products of the run's 16 cumulative counts, compared as signed 32-bit lanes.
    using Lanes = std::int32_t __attribute__((vector_size(16)));
    __m128i lo, hi;
    order0_detail::loadRun(runCumulative_.data() + first, &lo, &hi);
    const __m128i base = _mm_set1_epi16(static_cast<std::int16_t>(sum));
    lo = _mm_add_epi16(lo, base);
    hi = _mm_add_epi16(hi, base);
    const __m128i zero = _mm_setzero_si128();
    const Lanes p[4] = {(Lanes)_mm_unpacklo_epi16(lo, zero), (Lanes)_mm_unpackhi_epi16(lo, zero),
                        (Lanes)_mm_unpacklo_epi16(hi, zero), (Lanes)_mm_unpackhi_epi16(hi, zero)};
    const auto wide = static_cast<std::int32_t>(range);
    const auto limit = static_cast<std::int32_t>(t);
    __m128i over[4];
    for (int k = 0; k < 4; ++k) over[k] = (__m128i)(p[k] * wide > limit);
    const auto above = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_packs_epi32(over[0], over[1]), _mm_packs_epi32(over[2], over[3]))));
    const auto index = static_cast<std::uint32_t>(__builtin_ctz(above | (1u << (last - first))));
    // The end as its lane was compared, in 16 bits.
    const auto end = static_cast<std::uint16_t>(sum + runCumulative_[first + index]);
    *belowCount = end - counts_[first + index];
    *endCount = end;
    return first + index;
#else
    return locatePlain(r, total, belowCount, endCount);
#endif
}

[[gnu::always_inline]] inline std::uint32_t Order0Model::decodeSymbol(DecoderRegs& r,
                                                                      std::int32_t top) {
    if (top > symbols_ - 1) top = symbols_ - 1;
    if (top < 0) top = 0;
    if (total_ >= limit_) [[unlikely]]
        rescale();
    std::uint32_t s;
    if (escapes_ == 0 || (distinct_ != symbols_ && decodeEscape(r) == 1)) [[unlikely]] {
        r = decodeNovel(r, top, &s);
    } else if (distinct_ <= 1) [[unlikely]] {
        s = static_cast<std::uint32_t>(lastNovel_);
    } else {
        const std::uint32_t tot = totalUpTo(top);
        std::uint32_t lo = 0, end = 0;
        s = locate(r, tot, &lo, &end);
        removeSpan(r, lo, end, tot);
    }
    ++total_;
    add(s);
    return s;
}

[[gnu::always_inline]] inline void Order0Model::encodeSymbol(EncoderRegs& r, std::int32_t symbol,
                                                             std::int32_t top) {
    if (top > symbols_ - 1) top = symbols_ - 1;
    if (symbol > top || symbol < 0) [[unlikely]]
        symbolOutOfRange();
    if (total_ >= limit_) [[unlikely]]
        rescale();
    const auto s = static_cast<std::uint32_t>(symbol);
    const std::uint16_t f = distinct_ != 0 ? counts_[s] : 0;  // no tables before the first
    if (distinct_ < symbols_ && f == 0) [[unlikely]] {
        r = encodeNovel(r, symbol, top);
    } else {
        if (distinct_ < symbols_) encodeEscape(r, 0);
        if (distinct_ > 1) zolu::encodeSymbol(r, below(s), f, totalUpTo(top));
    }
    ++total_;
    add(s);
}

}  // namespace zolu
