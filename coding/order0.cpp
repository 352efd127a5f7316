#include "coding/order0.h"

#include "stream/error.h"

namespace zolu {
namespace {

constexpr int kRangeCheckLine = 154;

}  // namespace

Order0Model::Order0Model(std::int32_t symbols, std::uint16_t firstLimit, std::uint16_t limitStep,
                         std::uint16_t maxLimit)
    : firstLimit_(firstLimit), maxLimit_(maxLimit), limitStep_(limitStep), symbols_(symbols) {}

int Order0Model::init(ArithCoder* c, int m) {
    Compress::init(c, m);
    block_.assign(2 * static_cast<std::size_t>(symbols_), 0);
    distinct_ = 0;
    limit_ = firstLimit_;
    total_ = 0;
    escapes_ = 0;
    lastNovel_ = 0;
    return 0;
}

int Order0Model::finish() {
    block_.clear();
    block_.shrink_to_fit();
    return 0;
}

void Order0Model::rescale() {
    // From the top symbol down, so each frequency() reads entries not yet halved.
    FrequencyTree t = tree();
    for (std::int32_t s = symbols_ - 1; s >= 0; --s) {
        auto u = static_cast<std::uint32_t>(s);
        std::uint16_t f = t.frequency(u);
        auto d = static_cast<std::uint16_t>(0u - (f / 2u));
        total_ = static_cast<std::uint16_t>(total_ + d);
        t.add(u, d);
    }
    if (limit_ < maxLimit_) limit_ = static_cast<std::uint16_t>(limit_ + limitStep_);
    escapes_ = static_cast<std::uint16_t>((escapes_ + 1) >> 1);
}

int Order0Model::encode(std::int32_t symbol, std::int32_t top) {
    if (top > symbols_ - 1) top = symbols_ - 1;
    if (symbol > top || symbol < 0) assertFailed(kRangeCheckLine, "order0", "Symbol out of range");
    if (total_ >= limit_) rescale();
    FrequencyTree t = tree();
    auto s = static_cast<std::uint32_t>(symbol);
    std::uint16_t f = t.frequency(s);
    if (distinct_ < symbols_ && f == 0) {
        if (escapes_ != 0) encodeBit(coder, 1, total_, escapes_);
        ++escapes_;
        // The new symbol is coded among the symbols not seen yet (up to top).
        const std::uint16_t* list = seen();
        std::int32_t seenBelowSymbol = 0, seenBelowTop = 0;
        for (std::int32_t i = 0; i < distinct_; ++i) {
            seenBelowSymbol += list[i] < symbol;
            seenBelowTop += list[i] < top;
        }
        auto index = static_cast<std::uint32_t>(symbol - seenBelowSymbol);
        auto count = static_cast<std::uint32_t>(top == symbols_ - 1 ? symbols_ - distinct_
                                                                   : top + 1 - seenBelowTop);
        encodeSymbol(coder, index, 1, count);
        seen()[distinct_] = static_cast<std::uint16_t>(symbol);
        ++distinct_;
    } else {
        if (distinct_ < symbols_) encodeBit(coder, 0, total_, escapes_);
        if (distinct_ > 1) {
            std::uint32_t tot =
                top == symbols_ - 1 ? total_ : t.cumulative(static_cast<std::uint32_t>(top));
            std::uint32_t lo = s == 0 ? 0 : t.cumulative(s - 1);
            encodeSymbol(coder, lo, f, tot);
        }
    }
    ++total_;
    t.add(s, 1);
    return 0;
}

int Order0Model::decode(std::int32_t* symbol, std::int32_t top) {
    if (top > symbols_ - 1) top = symbols_ - 1;
    if (top < 0) top = 0;
    if (total_ >= limit_) rescale();
    FrequencyTree t = tree();
    bool fresh = escapes_ == 0 || (distinct_ != symbols_ && decodeBit(coder, total_, escapes_) == 1);
    std::uint32_t s;
    if (!fresh) {
        if (distinct_ <= 1) {
            s = static_cast<std::uint32_t>(lastNovel_);
        } else {
            std::uint32_t tot =
                top == symbols_ - 1 ? total_ : t.cumulative(static_cast<std::uint32_t>(top));
            std::uint32_t lo = 0;
            s = t.find(decodeCount(coder, tot), &lo);
            removeSymbol(coder, lo, t.frequency(s), tot);
        }
    } else {
        ++escapes_;
        std::uint16_t* flags = seen();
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
    t.add(s, 1);
    *symbol = static_cast<std::int32_t>(s);
    return 0;
}

}  // namespace zolu
