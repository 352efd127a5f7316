// audio/polish.h: a better predictor for a planned segment, at the higher efforts.
//
// READ ME FIRST: the analysis fits its predictors to the segment's autocorrelation,
// which minimises the squared residual with the samples outside the segment taken as
// zero. The coder pays for residuals by their magnitude relative to their slice, not
// by their square: a few large residuals (an onset, a click) pull a least-squares fit
// away from the many small ones that make most of the bits. The polish refits the
// predictor by reweighted least squares on the segment with its history, each sample
// weighted by the inverse of its last residual's magnitude, and keeps a fit only when
// the estimated coded size of the segment drops. Like the analysis it looks at the
// samples only, so it runs on the planning threads, and any predictor it keeps is one
// the format carries.
#pragma once

#include <cstdint>

#include "audio/plan.h"

namespace zolu {

// Estimated bits of the residuals rs[0 .. n-1] of a slice under `shift`, after the
// residual `prev`.
double sliceBits(const std::int32_t* rs, std::int32_t n, std::int32_t shift, std::int32_t prev);

// Estimated bits of segment `seg` whose residuals are r[0 .. seg.length - 1]: its
// predictor's parameters and every slice's residuals under the slice's shift.
double estimatedBits(const SegmentPlan& seg, const std::int32_t* r, bool eightBit);

// Fits order `order` to z[0 .. n-1] (z[-order .. -1] are the samples before it) by least
// squares with weight w[i] on sample i, into a[0 .. order-1]; false when the weighted
// system has no stable solution.
bool weightedFit(const std::int32_t* z, std::int32_t n, std::int32_t order, const double* w,
                 double* a);

// Up to `rounds` refits of the predictor of *seg, planned over z (planSegment) with its
// residuals in r; keeps, in *seg and r, the one of least estimated bits (the predictor it
// came with included). The order stays; a segment of order 0 stays as it is.
void polishSegment(const std::int32_t* z, bool eightBit, std::int32_t coefShift,
                   std::int32_t rounds, SegmentPlan* seg, std::int32_t* r);

// ---- the open top shift class ----
//
// The shift classes end in an open one: a slice of it can hold residuals of any size,
// as noisy sources give (the low words of 24-bit samples, coded as 16-bit words, are
// noise beside the high ones). There the estimate above, made for slices whose shift
// class fits their mean, counts large residuals as if their high parts fell off
// steeply, while the adaptive magnitude models learn whatever spread they are given and
// code a flat one in its log. What counts then is the entropy of each model's values,
// and a lower shift pays where a segment mixes small residuals among the large.

// Estimated bits of the residuals of `seg` (r as in estimatedBits) as models that had
// learnt this segment's values would code them: per residual model, the entropy of its
// zero decisions and of its high parts over the segment, the sign and the low bits, and
// a few bits for each distinct high part, which a model must first meet.
double pooledBits(const SegmentPlan& seg, const std::int32_t* r);

// Moves the top-class slices of *seg down together, by the drop of up to `mostDrop`
// classes of least pooledBits (a slice whose residuals the models of that shift cannot
// carry stays at the top); true when any moved. The further they come down, the deeper
// into its alphabet each magnitude is looked up in expansion, which slows it.
bool lowerTopShifts(SegmentPlan* seg, const std::int32_t* r, std::int32_t mostDrop);

// pooledBits and the predictor's parameters as estimatedBits counts them.
double loweredBits(const SegmentPlan& seg, const std::int32_t* r, bool eightBit);

// polishSegment for a segment whose shifts came down, after a fit at each of a few
// orders either side of its own: each fit weights a sample by the inverse square of its
// residual (floored at an eighth of its slice's mean), as a cost in the log of a
// magnitude asks, takes its shifts from the classes and lowerTopShifts (by up to
// `mostDrop`), and is kept when loweredBits drops. The order may change.
void polishLowered(const std::int32_t* z, bool eightBit, std::int32_t coefShift,
                   std::int32_t rounds, std::int32_t mostDrop, SegmentPlan* seg, std::int32_t* r);

}  // namespace zolu
