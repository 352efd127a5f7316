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

#include "audio/format.h"
#include "audio/lpc.h"

namespace zolu {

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

// The cheapest layout for the analyses' costs, one per slot (audio/layout.h); on equal
// cost the earlier candidate stays.
std::int32_t chooseLayout(const std::int32_t (&costs)[kAnalysisSlots]);
// The same layout's cost.
std::int32_t cheapestLayoutCost(const std::int32_t (&costs)[kAnalysisSlots]);

// What planning needs besides the samples, the same for every block of a sound.
struct BlockOptions {
    std::int32_t coefShift = 8;  // coefShiftFor the sample width
    // 0: the decisions every container so far was written with. Higher efforts search
    // further for smaller containers (audio/polish.h, audio/boundaries.h).
    std::int32_t effort = 0;
    // Tests: when set, every analysis's predictor goes through it before it is used.
    AnalysisOverride analysisOverride = nullptr;
};

// Plans the block x[0 .. length-1]; x[-kHistory .. -1] are the samples before it.
// eightBit selects the 8-bit shift classes.
// The residuals of segment z[0 .. seg->length - 1] (history before it) under its
// predictor, with their shift classes, into r; a predictor whose residuals its models
// could not carry becomes order 0.
void planSegment(const std::int32_t* z, bool eightBit, std::int32_t coefShift, SegmentPlan* seg,
                 std::int32_t* r);

// Whether the models of shift class `shift` carry every residual rs[0 .. n-1] after the
// residual `prev`.
bool codableAt(const std::int32_t* rs, std::int32_t n, std::int32_t shift, std::int32_t prev);

void planBlock(const std::int32_t* x, std::int32_t length, std::int32_t dcOffset, bool eightBit,
               const BlockOptions& options, BlockPlan* plan);

}  // namespace zolu
