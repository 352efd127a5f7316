// audio/framer.h: where compression ends a channel's blocks.
//
// A block ends where the signal's energy changes: at every sub-block end, once the
// block would hold at least kMinBlock samples, the mean energy of the block so far is
// compared with that of the kRetained samples after it (the framer looks that far
// ahead). A block also ends when it would exceed the block capacity. The look-ahead
// samples are the start of the next block. A pure function of the samples and the
// channel's DC offset: the coder has no say, so blocks can be planned ahead.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/format.h"

namespace zolu {

class BlockFramer {
  public:
    explicit BlockFramer(std::int32_t capacity);

    // The samples of the block being framed, from index 0, with kHistory before them.
    const std::int32_t* samples() const { return samples_; }
    std::int32_t position() const { return position_; }
    // Samples that fit before the current sub-block ends.
    std::int32_t roomInSubBlock() const { return kSubBlock - position_ % kSubBlock; }

    // Takes `frames` (at most roomInSubBlock()) samples, from[0], from[stride], ...;
    // their energy is measured about the channel's DC offset.
    void add(const std::int32_t* from, std::int32_t frames, std::int32_t stride,
             std::int32_t dcOffset) {
        const std::int32_t p = position_;
        const auto s = static_cast<std::size_t>(p / kSubBlock);
        std::int32_t sum = subBlockSum_[s];
        double energy = subBlockEnergy_[s];
        const std::int64_t dc = dcOffset;
        for (std::int32_t f = 0; f < frames; ++f) {
            const std::int32_t x = from[f * stride];
            samples_[p + f] = x;
            sum += x;
            const auto dev = static_cast<double>(std::int64_t{x} - dc);
            energy += dev * dev;
        }
        subBlockSum_[s] = sum;
        subBlockEnergy_[s] = energy;
        position_ = p + frames;
    }

    // At the end of a sub-block: the length of the block that ends here, or 0.
    std::int32_t blockEnd();
    // After the block of `length` samples that blockEnd gave has been taken: the samples
    // after it begin the next block, measured about the channel's new DC offset.
    void next(std::int32_t length, std::int32_t dcOffset);
    // At the end of the sound: the block of every sample still held, padded with its last
    // sample to a whole number of sub-blocks and at least kMinBlock; 0 when there is none.
    // The framer is empty afterwards.
    std::int32_t lastBlock();

    // The framing rule in one place (tests, traces): whether a block of `length`
    // samples with energy `blockEnergy` ends before `recentEnergy` of the kRetained
    // samples after it.
    static bool energyChanges(double blockEnergy, std::int32_t length, double recentEnergy);

    // Samples a block leaves for the next: the look-ahead of the rule.
    static constexpr std::int32_t kRetained = 256;

  private:
    std::int32_t capacity_;
    std::vector<std::int32_t> storage_;  // kHistory samples, then room for 2 capacity
    std::int32_t* samples_;
    std::vector<std::int32_t> subBlockSum_;
    std::vector<double> subBlockEnergy_;
    double energyTotal_ = 0;  // of the sub-blocks before the look-ahead
    std::int32_t position_ = 0;
};

}  // namespace zolu
