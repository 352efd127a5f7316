#include "coding/order0.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "stream/error.h"

namespace zolu {
namespace {

constexpr int kRangeCheckLine = 154;

}  // namespace

Order0Model::Order0Model(std::int32_t symbols, std::uint16_t firstLimit, std::uint16_t limitStep,
                         std::uint16_t maxLimit)
    : firstLimit_(firstLimit), maxLimit_(maxLimit), limitStep_(limitStep), symbols_(symbols) {}

void Order0Model::init(ArithCoder* c, int m) {
    Compress::init(c, m);
    counts_.reset(0);
    blockSums_.reset(0);
    runCumulative_.reset(0);
    spanSums_.reset(0);
    seen_.reset(0);
    metInGroup_.reset(0);
    distinct_ = 0;
    limit_ = firstLimit_;
    total_ = 0;
    escapes_ = 0;
    lastNovel_ = 0;
}

// The tables are made when the first symbol is met (always a new one) or a state that
// has met some is loaded: a codec holds dozens of models, few of them used by a file.
void Order0Model::makeTables() {
    if (counts_.size() != 0) return;
    const auto n = static_cast<std::size_t>(symbols_);
    blockSums_.reset((n + kBlock - 1) / kBlock);
    counts_.reset(blockSums_.size() * kBlock);
    runCumulative_.reset(counts_.size());
    spanSums_.reset((blockSums_.size() + kBlock - 1) / kBlock);
    seen_.reset(n);
    metInGroup_.reset((n + kGroup - 1) / kGroup);
}

void Order0Model::sumRun(std::size_t first) {
    std::uint16_t sum = 0;
    for (std::size_t s = first; s < first + kBlock; ++s) {
        sum = static_cast<std::uint16_t>(sum + counts_[s]);
        runCumulative_[s] = sum;
    }
}

void Order0Model::sumSpans() {
    std::fill(spanSums_.begin(), spanSums_.end(), 0);
    for (std::size_t b = 0; b < blockSums_.size(); ++b) {
        spanSums_[b >> kBlockBits] =
            static_cast<std::uint16_t>(spanSums_[b >> kBlockBits] + blockSums_[b]);
    }
}

void Order0Model::finish() {
    counts_.reset(0);
    blockSums_.reset(0);
    runCumulative_.reset(0);
    spanSums_.reset(0);
    seen_.reset(0);
    metInGroup_.reset(0);
}

void Order0Model::rescale() {
    makeTables();  // only a limit of 0 rescales before the first symbol
    // Every count f becomes f - f/2, so a count of 1 stays 1 and no seen symbol is lost.
    // Runs without a count (most of a large alphabet) stay as they are. The padding after
    // the last symbol holds zeros, so every run is taken whole.
    std::uint16_t total = total_;
    for (std::size_t b = 0; b < blockSums_.size(); ++b) {
        if (blockSums_[b] == 0) continue;
        std::uint16_t* run = counts_.data() + b * kBlock;
        std::uint16_t sum = 0;
        for (std::size_t k = 0; k < kBlock; ++k) {
            const std::uint16_t half = run[k] / 2;
            run[k] = static_cast<std::uint16_t>(run[k] - half);
            total = static_cast<std::uint16_t>(total - half);
            sum = static_cast<std::uint16_t>(sum + run[k]);
        }
        blockSums_[b] = sum;
        sumRun(b * kBlock);
    }
    sumSpans();
    total_ = total;
    if (limit_ < maxLimit_) limit_ = static_cast<std::uint16_t>(limit_ + limitStep_);
    escapes_ = static_cast<std::uint16_t>((escapes_ + 1) >> 1);
}

// The symbols met are those with a count: counts start at 0, grow only for a symbol
// coded, and a rescale keeps every count at 1 or more. Expansion flags them as well.
void Order0Model::saveState(ModelState* out) const {
    const auto n = static_cast<std::uint32_t>(symbols_);
    std::uint32_t span = 0;  // one past the last symbol with a count or a flag
    for (std::size_t b = blockSums_.size(); b > 0 && span == 0; --b) {
        if (blockSums_[b - 1] == 0) continue;
        for (std::uint32_t s = std::min(n, static_cast<std::uint32_t>(b * kBlock)); s > 0; --s) {
            if (counts_[s - 1] != 0) {
                span = s;
                break;
            }
        }
    }
    if (mode == 0 && seen_.size() != 0) {
        for (std::uint32_t s = n; s > span; --s) {
            if (seen_[s - 1] != 0) {
                span = s;
                break;
            }
        }
    }
    std::uint32_t lastNovel = static_cast<std::uint32_t>(lastNovel_);
    if (mode == 1) lastNovel = distinct_ > 0 ? seen_[static_cast<std::size_t>(distinct_ - 1)] : 0;
    out->insert(out->end(), {n, total_, escapes_, limit_, static_cast<std::uint32_t>(distinct_),
                             lastNovel, span});
    for (std::uint32_t s = 0; s < span; ++s) {
        const std::uint32_t flag = mode == 1 ? (counts_[s] != 0 ? 1u : 0u) : seen_[s];
        out->push_back(counts_[s] | flag << 16);
    }
}

bool Order0Model::loadState(StateReader& in) {
    const auto n = static_cast<std::uint32_t>(symbols_);
    const bool shape = in.take() == n;
    const std::uint32_t total = in.take(), escapes = in.take(), limit = in.take();
    const std::uint32_t distinct = in.take(), lastNovel = in.take(), span = in.take();
    if (!shape || in.failed() || span > n || total > 0xFFFF || escapes > 0xFFFF || limit > 0xFFFF ||
        distinct > n || lastNovel >= n) {
        return false;
    }
    // A model that has met nothing may stay without its tables; any other needs them.
    if (distinct != 0 || span != 0 || escapes != 0) makeTables();
    std::fill(counts_.begin(), counts_.end(), 0);
    std::fill(seen_.begin(), seen_.end(), 0);
    for (std::uint32_t s = 0; s < span; ++s) {
        const std::uint32_t word = in.take();
        counts_[s] = static_cast<std::uint16_t>(word);
        seen_[s] = static_cast<std::uint16_t>(word >> 16);
    }
    std::fill(metInGroup_.begin(), metInGroup_.end(), 0);
    for (std::uint32_t s = 0; s < span; ++s) {
        if (seen_[s] != 0) ++metInGroup_[s >> kGroupBits];
    }
    for (std::size_t b = 0; b < blockSums_.size(); ++b) {
        std::uint16_t sum = 0;
        for (std::size_t s = b * kBlock; s < (b + 1) * kBlock; ++s) {
            sum = static_cast<std::uint16_t>(sum + counts_[s]);
        }
        blockSums_[b] = sum;
        sumRun(b * kBlock);
    }
    sumSpans();
    total_ = static_cast<std::uint16_t>(total);
    escapes_ = static_cast<std::uint16_t>(escapes);
    limit_ = static_cast<std::uint16_t>(limit);
    distinct_ = static_cast<std::int32_t>(distinct);
    lastNovel_ = static_cast<std::int32_t>(lastNovel);
    return !in.failed();
}

int Order0Model::encode(std::int32_t symbol, std::int32_t top) {
    withEncoder(coder, [&](EncoderRegs& r) { encodeSymbol(r, symbol, top); });
    return 0;
}

void Order0Model::symbolOutOfRange() {
    assertFailed(kRangeCheckLine, "order0", "Symbol out of range");
}

EncoderRegs Order0Model::encodeNovel(EncoderRegs r, std::int32_t symbol, std::int32_t top) {
    makeTables();
    if (escapes_ != 0) encodeEscape(r, 1);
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
    zolu::encodeSymbol(r, index, 1, count);
    seen_[static_cast<std::size_t>(distinct_)] = static_cast<std::uint16_t>(symbol);
    ++distinct_;
    return r;
}

int Order0Model::decode(std::int32_t* symbol, std::int32_t top) {
    *symbol = static_cast<std::int32_t>(
        withDecoder(coder, [&](DecoderRegs& r) { return decodeSymbol(r, top); }));
    return 0;
}

std::uint32_t Order0Model::unseenBelowPlain(std::int32_t top) const {
    std::uint32_t count = 0;
    for (std::int32_t i = 0; i < top; ++i) count += seen_[static_cast<std::size_t>(i)] == 0;
    return count;
}

std::uint32_t Order0Model::unseenBelow(std::int32_t top) const {
    const auto end = static_cast<std::uint32_t>(std::max(top, 0));
    const std::uint32_t groups = end >> kGroupBits;
    std::uint32_t met = 0;
    for (std::uint32_t g = 0; g < groups; ++g) met += metInGroup_[g];
    for (std::uint32_t s = groups << kGroupBits; s < end; ++s) met += seen_[s] != 0;
    return end - met;
}

std::uint32_t Order0Model::unseenAtPlain(std::uint32_t v) const {
    const auto n = static_cast<std::uint32_t>(symbols_);
    std::uint32_t passed = 0;
    std::uint32_t s = 0;
    while (s < n && (seen_[s] != 0 || passed < v)) {
        passed += seen_[s] == 0;
        ++s;
    }
    return s < n ? s : n - 1;
}

std::uint32_t Order0Model::unseenAt(std::uint32_t v) const {
    const auto n = static_cast<std::uint32_t>(symbols_);
    const auto groups = static_cast<std::uint32_t>(metInGroup_.size());
    // Whole groups before the one that holds it; a group's unseen symbols are its size
    // (the last one's cut at n) less those met.
    std::uint32_t g = 0, passed = 0;
    for (; g < groups; ++g) {
        const std::uint32_t size = std::min(kGroup, n - (g << kGroupBits));
        const std::uint32_t unseen = size - metInGroup_[g];
        if (passed + unseen > v) break;
        passed += unseen;
    }
    if (g == groups) return n - 1;
    std::uint32_t s = g << kGroupBits;
#if defined(__SSE2__)
    // Then 16 flags at a time, counting the unseen among them, up to the 16 that hold it.
    const __m128i zero = _mm_setzero_si128();
    for (; s + 16 <= n; s += 16) {
        const auto* flags = reinterpret_cast<const __m128i*>(seen_.data() + s);
        const __m128i lo = _mm_cmpeq_epi16(_mm_loadu_si128(flags), zero);
        const __m128i hi = _mm_cmpeq_epi16(_mm_loadu_si128(flags + 1), zero);
        auto unseen = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
        const auto here = static_cast<std::uint32_t>(__builtin_popcount(unseen));
        if (passed + here > v) {
            for (std::uint32_t k = v - passed; k > 0; --k) unseen &= unseen - 1;
            return s + static_cast<std::uint32_t>(__builtin_ctz(unseen));
        }
        passed += here;
    }
#endif
    while (seen_[s] != 0 || passed < v) {
        passed += seen_[s] == 0;
        ++s;
    }
    return s;
}

DecoderRegs Order0Model::decodeNovel(DecoderRegs r, std::int32_t top, std::uint32_t* symbol) {
    makeTables();
    ++escapes_;
    const std::uint32_t count = top == symbols_ - 1
                                    ? static_cast<std::uint32_t>(symbols_ - distinct_)
                                    : 1 + unseenBelow(top);
    std::uint32_t v = decodeCount(r, count);
    // The (v+1)-th symbol not seen yet; a stream no encoder wrote may ask for more
    // unseen symbols than there are, and then gets the last symbol, seen or not.
    const std::uint32_t s = unseenAt(v);
    removeSymbol(r, v, 1, count);
    // The flag counts the times a symbol was taken as new, in 16 bits.
    const std::uint16_t flag = seen_[s], next = static_cast<std::uint16_t>(flag + 1);
    seen_[s] = next;
    if (flag == 0) ++metInGroup_[s >> kGroupBits];
    if (next == 0) --metInGroup_[s >> kGroupBits];
    ++distinct_;
    lastNovel_ = static_cast<std::int32_t>(s);
    *symbol = s;
    return r;
}

}  // namespace zolu
