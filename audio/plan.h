// audio/plan.h: what the encoder decides for one block, worked out apart from coding it.
//
// READ ME FIRST: planBlock is a pure function of the block's samples, the history
// before them and the channel's DC offset: the fourteen analyses, the layout, the
// residuals of every segment with their shift classes, and the fall back to order 0
// for a segment whose residuals its models could not carry. Nothing in it looks at
// the coder or the adaptive models, so blocks can be planned on any thread, in any
// order, and the container stays the same.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/kernels.h"
#include "audio/lpc.h"

namespace zolu {

// Samples before a block that prediction reaches (kMaxOrder) and the difference form
// needs one more of, rounded up.
constexpr std::int32_t kHistory = 64;
constexpr std::int32_t kMaxSlices = 8;
constexpr std::int32_t kShiftClasses = kResidualShifts;  // residual shifts 0..10

// The escape of the residual model with this shift: max(2^(shift + 4), 4096).
constexpr std::int32_t residualEscape(std::int32_t shift) {
    return (1 << (shift + 4)) > 4096 ? (1 << (shift + 4)) : 4096;
}

// Which of the residual models a value is coded with, after a previous residual `prev`
// in a slice of shift class `shift`: the family offset (0, 1 or 2, from the channel's
// first family) and the model's shift.
struct ResidualContext {
    std::int32_t family;
    std::int32_t shift;
};
// Where the previous residual's magnitude lies, in units of 2^shift: below 4, below 8,
// below 16, or above (0 .. 3).
inline std::uint32_t residualBand(std::int32_t shift, std::int32_t prev) {
    const auto sign = static_cast<std::uint32_t>(prev >> 31);  // all ones when negative
    const std::uint32_t magnitude = (static_cast<std::uint32_t>(prev) ^ sign) - sign;
    const std::uint32_t t = magnitude >> shift;
    // By arithmetic, not by branches: it follows the signal and no predictor guesses it well.
    return static_cast<std::uint32_t>(t >= 4) + static_cast<std::uint32_t>(t >= 8) +
           static_cast<std::uint32_t>(t >= 16);
}

inline ResidualContext residualContext(std::int32_t shift, std::int32_t prev) {
    const std::uint32_t band = residualBand(shift, prev);
    constexpr std::int32_t kFamily[4] = {0, 1, 0, 2};
    const std::int32_t up = band >= 2 && shift + 1 < kShiftClasses ? 1 : 0;
    return {kFamily[band], shift + up};
}

struct SegmentPlan {
    Predictor predictor;     // the slot's predictor, or order 0 (see READ ME FIRST)
    std::int32_t start = 0;  // first sample, counted from the block start
    std::int32_t length = 0;
    std::int32_t slices = 0;
    std::int32_t shifts[kMaxSlices] = {};  // shift class of every slice
};

struct BlockPlan {
    std::int32_t layout = 0;
    std::int32_t segments = 0;
    SegmentPlan segment[4];
    // The residuals of the block in sample order: segment k's at [start, start + length).
    std::vector<std::int32_t> residuals;
};

// Plans the block x[0 .. length-1]; x[-kHistory .. -1] are the samples before it.
// eightBit selects the 8-bit shift classes, coefShift is 7 or 8.
void planBlock(const std::int32_t* x, std::int32_t length, std::int32_t dcOffset, bool eightBit,
               std::int32_t coefShift, BlockPlan* plan);

}  // namespace zolu
