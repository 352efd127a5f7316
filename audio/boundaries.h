// audio/boundaries.h: where the blocks of a run of one channel end, at the higher efforts.
//
// READ ME FIRST: the energy rule of audio/framer.h ends a block where the level
// jumps, looking 256 samples ahead. At effort 1 and above a channel's samples are
// instead gathered in long runs, and each run is cut into the blocks of least total
// estimated cost: a shortest path over the run's 256-sample marks, where a block
// costs what the analysis estimates for its cheapest layout (audio/plan.h) plus its
// header. A block's analyses need only the lag sums of its quarters, which are sums
// over 64-sample pieces and the products across their joins, so every piece is summed
// once and every range's sums are a difference of running totals. A pure function of
// the samples: runs are cut on the planning threads, and any cut it makes is one the
// format carries (lengths of whole sub-blocks, 256 up to the block capacity).
#pragma once

#include <cstdint>
#include <vector>

namespace zolu {

// The lengths, in order, of the blocks x[0 .. end-1] is cut into; x[-1] is the sample
// before. end is a whole number of sub-blocks and at least 256; every length is at most
// `capacity` and all but the last are multiples of 256. coefShift as the plan's. Effort
// 2 tries every length on the marks, effort 1 a spread of them.
std::vector<std::int32_t> chooseBlockLengths(const std::int32_t* x, std::int32_t end,
                                             std::int32_t capacity, std::int32_t coefShift,
                                             std::int32_t effort);

// log2 of a normal positive finite v to within 3e-5 (the cuts' costs are hundreds of bits,
// and their energies never come near a subnormal).
double quickLog2(double v);

}  // namespace zolu
