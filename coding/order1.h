// coding/order1.h: order-1 byte model with a shared, excluding fallback.
//
// Every context has adaptive counts over the 256 byte values. A byte new to its
// context escapes to a fallback distribution shared by all contexts, which
// excludes the bytes the context already knows; a byte never met anywhere
// escapes once more and is chosen uniformly among the values never met.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "coding/compress.h"
#include "coding/frequency_tree.h"

namespace zolu {

struct Order1Context {
    std::uint16_t tree[256];
    std::uint8_t seen[256];
    std::uint16_t total;
    std::uint16_t escapes;
    std::uint16_t limit;
    std::uint16_t limitStep;
    std::int32_t distinct;
};

class Order1Model : public BufferCompress {
  public:
    // The number of contexts is rounded up to a power of two (at least 1).
    explicit Order1Model(std::int32_t contexts);

    void init(ArithCoder* coder, int mode) override;
    void finish() override;

    // Plain form: `context` below contextCount().
    int encode(std::uint32_t context, std::uint8_t byte);
    int decode(std::uint32_t context, std::uint8_t* out);

    // Position form: the context is taken from the three bytes before `at`, which the
    // caller guarantees are readable.
    int encode(const std::uint8_t* at) override;
    int decode(std::uint8_t* at) override;
    std::uint32_t positionContext(const std::uint8_t* at) const;

    std::int32_t contextCount() const { return contextCount_; }

  private:
    struct Weights {
        std::uint32_t known, fresh;
    };
    Weights fallbackWeights() const;
    void contextRescale(Order1Context& rec);
    void fallbackRescale();
    void fallbackUpdate(std::uint8_t byte);
    static FrequencyTree treeOf(Order1Context& rec) { return FrequencyTree{rec.tree, 256}; }

    // A context takes its first state when it is first met: a container's trailing bytes
    // are often few, and 2048 fresh contexts are over a megabyte to write.
    Order1Context& context(std::uint32_t context);

    std::unique_ptr<Order1Context[]> contexts_;
    std::vector<std::uint8_t> met_;  // per context: 1 once it holds its first state
    std::int32_t contextCount_;
    std::uint16_t fallbackCounts_[256] = {};
    std::uint8_t fallbackSeen_[256] = {};
    std::uint16_t fallbackTotal_ = 0;
    std::uint16_t fallbackEscapes_ = 0;
    std::uint16_t fallbackSingles_ = 0;
    std::uint16_t fallbackLimit_ = 0;
    std::int32_t fallbackDistinct_ = 0;
};

}  // namespace zolu
