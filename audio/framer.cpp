/*
 * Decides block ends by comparing the RMS level of the block so far with that of the 256 samples
 * after it. Sums are kept per sub-block, so blockEnd only moves one sub-block's energy into the
 * running total; it must therefore run exactly once at each sub-block end, with next following any
 * nonzero length.
 */
#include "audio/framer.h"

#include <algorithm>
#include <cmath>

namespace zolu {
namespace {

// A block ends before a rise of the RMS level above kRise times the block's own plus
// kRiseFloor, or a fall below kFall times it less kFallFloor (levels in sample units).
constexpr double kRise = 2.5;
constexpr double kRiseFloor = 10;
constexpr double kFall = 0.445;
// Below a block level of about 56 the fall threshold is negative, so a quiet block cannot end by a
// fall.
constexpr double kFallFloor = 25;

}  // namespace

BlockFramer::BlockFramer(std::int32_t capacity)
    : capacity_(capacity),
      storage_(static_cast<std::size_t>(kHistory + 2 * capacity), 0),
      samples_(storage_.data() + kHistory),
      subBlockSum_(static_cast<std::size_t>(capacity / kSubBlock), 0),
      subBlockEnergy_(static_cast<std::size_t>(capacity / kSubBlock), 0.0) {}

bool BlockFramer::energyChanges(double blockEnergy, std::int32_t length, double recentEnergy) {
    const double a = std::sqrt(blockEnergy / length);
    const double b = std::sqrt(recentEnergy * (1.0 / kRetained));
    // With a = 100, the block ends when b is above 260 or below 19.5.
    return kRise * a + kRiseFloor < b || b < kFall * a - kFallFloor;
}

std::int32_t BlockFramer::blockEnd() {
    const std::int32_t p = position_;
    if (p > kRetained) {
        // At p = 320 this adds sub-block 0; by p = 512 the total covers sub-blocks 0 to 3, and 4
        // to 7 are the look-ahead.
        energyTotal_ += subBlockEnergy_[static_cast<std::size_t>((p - kRetained) / kSubBlock - 1)];
    }
    if (p < 2 * kRetained) return 0;
    const std::int32_t length = p - kRetained;
    const auto m = static_cast<std::size_t>(length / kSubBlock);
    static_assert(kRetained == 4 * kSubBlock, "the look-ahead is four sub-blocks");
    const double recent = subBlockEnergy_[m] + subBlockEnergy_[m + 1] + subBlockEnergy_[m + 2] +
                          subBlockEnergy_[m + 3];
    // At a capacity of 4096 a forced end gives 3840 samples, since the look-ahead stays behind.
    return p >= capacity_ || energyChanges(energyTotal_, length, recent) ? length : 0;
}

void BlockFramer::next(std::int32_t length, std::int32_t dcOffset) {
    const std::int32_t p = position_;
    std::fill(subBlockSum_.begin(), subBlockSum_.end(), 0);
    std::fill(subBlockEnergy_.begin(), subBlockEnergy_.end(), 0.0);
    // Ascending order keeps the overlapping move from overwriting samples not yet read. Energies
    // are measured afresh because the DC offset may have changed.
    for (std::int32_t i = length - kHistory; i < p; ++i) {
        const std::int32_t v = samples_[i];
        samples_[i - length] = v;
        if (i >= length) {
            const auto sb = static_cast<std::size_t>((i - length) / kSubBlock);
            subBlockSum_[sb] += v;
            const auto dev = static_cast<double>(std::int64_t{v} - dcOffset);
            subBlockEnergy_[sb] += dev * dev;
        }
    }
    position_ = p - length;
    energyTotal_ = 0;
}

std::int32_t BlockFramer::lastBlock() {
    if (position_ == 0) return 0;
    const std::int32_t last = samples_[position_ - 1];
    while (position_ < kMinBlock || position_ % kSubBlock != 0) samples_[position_++] = last;
    const std::int32_t length = position_;
    position_ = 0;
    return length;
}

}  // namespace zolu
