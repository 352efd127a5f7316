// coding/order0.h: adaptive order-0 model over symbols 0 .. n-1 with escapes.
//
// A symbol never coded before is announced by a weighted "new" decision and then
// chosen uniformly among the symbols not yet seen. Counts are halved when their
// total reaches `limit`, which grows by `limitStep` per halving while below
// `maxLimit`. Every call names the highest symbol it allows (`top`); expansion
// must pass the same `top` as compression did for the same symbol.
#pragma once

#include <cstdint>
#include <vector>

#include "coding/compress.h"
#include "coding/frequency_tree.h"

namespace zolu {

class Order0Model : public Compress {
public:
    // n must be a power of two or a power of two plus one.
    Order0Model(std::int32_t symbols, std::uint16_t firstLimit, std::uint16_t limitStep,
                std::uint16_t maxLimit);

    int init(ArithCoder* coder, int mode) override;
    int finish() override;

    // Codes `symbol` in 0 .. top (top is clamped to n - 1). A symbol outside is a fatal
    // assertion.
    int encode(std::int32_t symbol, std::int32_t top);
    // Decodes one symbol in 0 .. top into *symbol. Always yields a symbol below n.
    int decode(std::int32_t* symbol, std::int32_t top);

    std::int32_t symbols() const { return symbols_; }
    std::uint16_t total() const { return total_; }
    std::uint16_t escapes() const { return escapes_; }
    std::uint16_t limit() const { return limit_; }
    std::int32_t distinct() const { return distinct_; }
    std::uint16_t frequency(std::int32_t s) const { return tree().frequency(static_cast<std::uint32_t>(s)); }

private:
    FrequencyTree tree() const {
        return FrequencyTree{const_cast<std::uint16_t*>(block_.data()),
                             static_cast<std::uint32_t>(symbols_)};
    }
    std::uint16_t* seen() { return block_.data() + symbols_; }
    void rescale();

    std::vector<std::uint16_t> block_;  // tree (n entries), then seen (n entries)
    std::uint16_t total_ = 0;
    std::uint16_t escapes_ = 0;
    std::uint16_t firstLimit_;
    std::uint16_t limit_ = 0;
    std::uint16_t maxLimit_;
    std::uint16_t limitStep_;
    std::int32_t symbols_;
    std::int32_t distinct_ = 0;
    std::int32_t lastNovel_ = 0;
};

}  // namespace zolu
