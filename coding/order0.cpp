#include "coding/order0.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "stream/error.h"

namespace zolu {
namespace {

constexpr int kRangeCheckLine = 154;

#if defined(__SSE2__)
// Prefix sums of 16 counts in two vectors of 8 16-bit lanes. The counts sum to less
// than 2^15, so every lane stays positive as a signed 16-bit value.
inline void prefixSums16(const std::uint16_t* counts, __m128i* lo, __m128i* hi) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 8));
    a = _mm_add_epi16(a, _mm_slli_si128(a, 2));
    b = _mm_add_epi16(b, _mm_slli_si128(b, 2));
    a = _mm_add_epi16(a, _mm_slli_si128(a, 4));
    b = _mm_add_epi16(b, _mm_slli_si128(b, 4));
    a = _mm_add_epi16(a, _mm_slli_si128(a, 8));
    b = _mm_add_epi16(b, _mm_slli_si128(b, 8));
    const __m128i top = _mm_shufflehi_epi16(a, 0xFF);  // lanes 4..7: the sum of all 8
    b = _mm_add_epi16(b, _mm_unpackhi_epi64(top, top));
    *lo = a;
    *hi = b;
}
#endif

}  // namespace

Order0Model::Order0Model(std::int32_t symbols, std::uint16_t firstLimit, std::uint16_t limitStep,
                         std::uint16_t maxLimit)
    : firstLimit_(firstLimit), maxLimit_(maxLimit), limitStep_(limitStep), symbols_(symbols) {}

int Order0Model::init(ArithCoder* c, int m) {
    Compress::init(c, m);
    const auto n = static_cast<std::size_t>(symbols_);
    blockSums_.assign((n + kBlock - 1) / kBlock, 0);
    counts_.assign(blockSums_.size() * kBlock, 0);
    seen_.assign(n, 0);
    distinct_ = 0;
    limit_ = firstLimit_;
    total_ = 0;
    escapes_ = 0;
    lastNovel_ = 0;
    return 0;
}

int Order0Model::finish() {
    counts_ = {};
    blockSums_ = {};
    seen_ = {};
    return 0;
}

// Counts are stored in whole runs of kBlock (the last run padded with zero counts), so
// a run can always be read whole.
std::uint32_t Order0Model::cumulative(std::uint32_t s) const {
    const std::uint32_t block = s >> kBlockBits;
    std::uint32_t sum = 0;
    for (std::uint32_t b = 0; b < block; ++b) sum += blockSums_[b];
    const std::uint16_t* run = counts_.data() + (block << kBlockBits);
    const std::uint32_t last = s & (kBlock - 1);
#if defined(__SSE2__)
    static_assert(kBlock == 16, "the vector code reads runs of 16 counts");
    __m128i lo, hi;
    prefixSums16(run, &lo, &hi);
    alignas(16) std::uint16_t prefix[kBlock];
    _mm_store_si128(reinterpret_cast<__m128i*>(prefix), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(prefix + 8), hi);
    return sum + prefix[last];
#else
    for (std::uint32_t t = 0; t <= last; ++t) sum += run[t];
    return sum;
#endif
}

std::uint32_t Order0Model::find(std::uint32_t c, std::uint32_t* belowCount) const {
    const auto n = static_cast<std::uint32_t>(symbols_);
    const std::uint32_t blocks = static_cast<std::uint32_t>(blockSums_.size());
    std::uint32_t sum = 0, b = 0;
    while (b + 1 < blocks && sum + blockSums_[b] <= c) sum += blockSums_[b++];
    const std::uint32_t first = b << kBlockBits;
    const std::uint32_t last = std::min(first + kBlock, n) - 1;  // last symbol of the run
#if defined(__SSE2__)
    // Within the run, the symbol is the first whose cumulative count exceeds c; the
    // comparison of all 16 at once takes no branch that depends on the data.
    if (c - sum < 0x8000u) {
        __m128i lo, hi;
        prefixSums16(counts_.data() + first, &lo, &hi);
        const __m128i key = _mm_set1_epi16(static_cast<std::int16_t>(c - sum));
        const auto above = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(lo, key), _mm_cmpgt_epi16(hi, key))));
        std::uint32_t index = above != 0 ? static_cast<std::uint32_t>(__builtin_ctz(above)) : kBlock;
        if (first + index > last) index = last - first;  // c beyond the counts: the last symbol
        alignas(16) std::uint16_t prefix[kBlock];
        _mm_store_si128(reinterpret_cast<__m128i*>(prefix), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(prefix + 8), hi);
        *belowCount = sum + (index == 0 ? 0u : prefix[index - 1]);
        return first + index;
    }
#endif
    std::uint32_t s = first;
    while (s < last && sum + counts_[s] <= c) sum += counts_[s++];
    *belowCount = sum;
    return s;
}

void Order0Model::rescale() {
    // Every count f becomes f - f/2, so a count of 1 stays 1 and no seen symbol is lost.
    const auto n = static_cast<std::size_t>(symbols_);
    std::uint16_t total = total_;
    for (std::size_t s = 0; s < n; ++s) {
        const std::uint16_t half = counts_[s] / 2;
        counts_[s] = static_cast<std::uint16_t>(counts_[s] - half);
        total = static_cast<std::uint16_t>(total - half);
    }
    total_ = total;
    for (std::size_t b = 0; b < blockSums_.size(); ++b) {
        std::uint16_t sum = 0;
        const std::size_t end = std::min(n, (b + 1) * kBlock);
        for (std::size_t s = b * kBlock; s < end; ++s) sum = static_cast<std::uint16_t>(sum + counts_[s]);
        blockSums_[b] = sum;
    }
    if (limit_ < maxLimit_) limit_ = static_cast<std::uint16_t>(limit_ + limitStep_);
    escapes_ = static_cast<std::uint16_t>((escapes_ + 1) >> 1);
}

int Order0Model::encode(std::int32_t symbol, std::int32_t top) {
    if (top > symbols_ - 1) top = symbols_ - 1;
    if (symbol > top || symbol < 0) assertFailed(kRangeCheckLine, "order0", "Symbol out of range");
    if (total_ >= limit_) rescale();
    auto s = static_cast<std::uint32_t>(symbol);
    const std::uint16_t f = counts_[s];
    if (distinct_ < symbols_ && f == 0) {
        if (escapes_ != 0) encodeBit(coder, 1, total_, escapes_);
        ++escapes_;
        // The new symbol is coded among the symbols not seen yet (up to top).
        const std::uint16_t* list = seen_.data();
        std::int32_t seenBelowSymbol = 0, seenBelowTop = 0;
        for (std::int32_t i = 0; i < distinct_; ++i) {
            seenBelowSymbol += list[i] < symbol;
            seenBelowTop += list[i] < top;
        }
        auto index = static_cast<std::uint32_t>(symbol - seenBelowSymbol);
        auto count = static_cast<std::uint32_t>(top == symbols_ - 1 ? symbols_ - distinct_
                                                                   : top + 1 - seenBelowTop);
        encodeSymbol(coder, index, 1, count);
        seen_[static_cast<std::size_t>(distinct_)] = static_cast<std::uint16_t>(symbol);
        ++distinct_;
    } else {
        if (distinct_ < symbols_) encodeBit(coder, 0, total_, escapes_);
        if (distinct_ > 1) encodeSymbol(coder, below(s), f, totalUpTo(top));
    }
    ++total_;
    add(s);
    return 0;
}

int Order0Model::decode(std::int32_t* symbol, std::int32_t top) {
    if (top > symbols_ - 1) top = symbols_ - 1;
    if (top < 0) top = 0;
    if (total_ >= limit_) rescale();
    bool fresh = escapes_ == 0 || (distinct_ != symbols_ && decodeBit(coder, total_, escapes_) == 1);
    std::uint32_t s;
    if (!fresh) {
        if (distinct_ <= 1) {
            s = static_cast<std::uint32_t>(lastNovel_);
        } else {
            const std::uint32_t tot = totalUpTo(top);
            std::uint32_t lo = 0;
            s = find(decodeCount(coder, tot), &lo);
            removeSymbol(coder, lo, counts_[s], tot);
        }
    } else {
        ++escapes_;
        std::uint16_t* flags = seen_.data();
        std::uint32_t count;
        if (top == symbols_ - 1) {
            count = static_cast<std::uint32_t>(symbols_ - distinct_);
        } else {
            count = 1;
            for (std::int32_t i = 0; i < top; ++i) count += flags[i] == 0;
        }
        std::uint32_t v = decodeCount(coder, count);
        // The (v+1)-th symbol not seen yet; a stream no encoder wrote may ask for more
        // unseen symbols than there are, and then gets the last symbol.
        auto n = static_cast<std::uint32_t>(symbols_);
        std::uint32_t passed = 0;
        s = 0;
        while (s < n && (flags[s] != 0 || passed < v)) {
            passed += flags[s] == 0;
            ++s;
        }
        if (s >= n) s = n - 1;
        removeSymbol(coder, v, 1, count);
        flags[s] = static_cast<std::uint16_t>(flags[s] + 1);
        ++distinct_;
        lastNovel_ = static_cast<std::int32_t>(s);
    }
    ++total_;
    add(s);
    *symbol = static_cast<std::int32_t>(s);
    return 0;
}

}  // namespace zolu
