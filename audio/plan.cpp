#include "audio/plan.h"

#include <algorithm>
#include <array>
#include <memory>

#include "audio/kernels.h"
#include "audio/layout.h"
#include "audio/polish.h"
#include "coding/laplace.h"

namespace zolu {
namespace {

// Upper bounds of the mean residual magnitude of each shift class (the last is open).
constexpr std::int32_t kShiftBounds16[] = {5, 8, 14, 28, 56, 112, 224, 448, 896, 1792};
constexpr std::int32_t kShiftBounds8[] = {2, 5, 11, 23, 47, 95, 191};

template <std::size_t N>
std::int32_t classOf(std::int64_t mean, const std::int32_t (&bounds)[N]) {
    for (std::size_t k = 0; k < N; ++k) {
        if (mean <= bounds[k]) return static_cast<std::int32_t>(k);
    }
    return static_cast<std::int32_t>(N);
}

std::int32_t shiftClass(const std::int32_t* r, std::int32_t n, bool eightBit) {
    std::int64_t sum = 0;
    for (std::int32_t i = 0; i < n; ++i) sum += magnitude(r[i]);
    std::int64_t mean = sum / n;
    return eightBit ? classOf(mean, kShiftBounds8) : classOf(mean, kShiftBounds16);
}

// Models of each shift, never initialised: only asked whether they could code a value.
const LaplaceModel& rangeOf(std::int32_t shift) {
    static const auto models = [] {
        std::array<std::unique_ptr<LaplaceModel>, kShiftClasses> m;
        for (std::int32_t k = 0; k < kShiftClasses; ++k) {
            m[static_cast<std::size_t>(k)] = std::make_unique<LaplaceModel>(k, residualEscape(k));
        }
        return m;
    }();
    return *models[static_cast<std::size_t>(shift)];
}

}  // namespace

bool codableAt(const std::int32_t* rs, std::int32_t n, std::int32_t shift, std::int32_t prev) {
    for (std::int32_t i = 0; i < n; ++i) {
        if (!rangeOf(residualContext(shift, prev).shift).codable(rs[i])) return false;
        prev = rs[i];
    }
    return true;
}

// A predictor fitted to this segment can still meet samples it never saw before the
// segment; if a residual then exceeds what its model carries, order 0 (the signal
// itself) is always codable.
void planSegment(const std::int32_t* z, bool eightBit, std::int32_t coefShift, SegmentPlan* seg,
                 std::int32_t* r) {
    const std::int32_t n = seg->length;
    seg->slices = slicesOf(n);
    const std::int32_t sliceLength = n / seg->slices;
    Predictor& pred = seg->predictor;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (pred.order == 0) {
            std::copy(z, z + n, r);
        } else {
            residualsOf(z, n, pred.order, pred.coefs, coefShift, r);
        }
        bool codable = true;
        std::int32_t prev = 0;
        for (std::int32_t s = 0; s < seg->slices; ++s) {
            seg->shifts[s] = shiftClass(r + s * sliceLength, sliceLength, eightBit);
            for (std::int32_t i = s * sliceLength; i < (s + 1) * sliceLength && codable; ++i) {
                codable = rangeOf(residualContext(seg->shifts[s], prev).shift).codable(r[i]);
                prev = r[i];
            }
        }
        if (codable) break;
        pred.order = 0;
    }
}

namespace {

// The lag sums of the analyses of one form. Every range analysed is made of whole
// quarters of the block, so the sums over a range are those of its quarters plus the
// products whose two samples lie on either side of a join inside it; each of these is
// worked out once, when the first analysis asks for that lag. Integer sums in any order
// are the same numbers, so the predictors found cannot change.
class QuarterLags {
  public:
    static constexpr std::int32_t kLags = kMaxOrder + 1;

    // Needs quarter > kMaxOrder, so that no product reaches across a whole quarter.
    QuarterLags(const std::int32_t* x, std::int32_t quarter) : x_(x), quarter_(quarter) {}

    void sums(std::int32_t firstQuarter, std::int32_t quarters, std::int32_t first,
              std::int32_t count, std::int64_t* out) {
        const std::int32_t end = first + count;
        std::uint64_t total[kLags] = {};
        for (std::int32_t q = firstQuarter; q < firstQuarter + quarters; ++q) {
            if (ownKnown_[q] < end) {
                lagSums(x_ + q * quarter_, quarter_, ownKnown_[q], end - ownKnown_[q],
                        own_[q] + ownKnown_[q]);
                ownKnown_[q] = end;
            }
            for (std::int32_t l = first; l < end; ++l)
                total[l] += static_cast<std::uint64_t>(own_[q][l]);
        }
        for (std::int32_t b = firstQuarter + 1; b < firstQuarter + quarters; ++b) {
            const std::int32_t* join = x_ + b * quarter_;
            for (; joinKnown_[b] < end; ++joinKnown_[b]) {
                const std::int32_t l = joinKnown_[b];
                std::uint64_t sum = 0;
                for (std::int32_t i = 0; i < l; ++i) {
                    sum += static_cast<std::uint64_t>(std::int64_t{join[i - l]} * join[i]);
                }
                across_[b][l] = sum;
            }
            for (std::int32_t l = first; l < end; ++l) total[l] += across_[b][l];
        }
        for (std::int32_t l = first; l < end; ++l)
            out[l - first] = static_cast<std::int64_t>(total[l]);
    }

  private:
    const std::int32_t* x_;
    std::int32_t quarter_;
    std::int64_t own_[4][kLags];
    std::int32_t ownKnown_[4] = {};
    std::uint64_t across_[4][kLags];  // joins 1 .. 3, at the start of that quarter
    std::int32_t joinKnown_[4] = {};
};

// One analysed range of quarters, as the search asks for its sums.
class RangeLags final : public LagSums {
  public:
    RangeLags(QuarterLags& form, std::int32_t firstQuarter, std::int32_t quarters)
        : form_(form), firstQuarter_(firstQuarter), quarters_(quarters) {}
    void sums(std::int32_t first, std::int32_t count, std::int64_t* out) override {
        form_.sums(firstQuarter_, quarters_, first, count, out);
    }

  private:
    QuarterLags& form_;
    std::int32_t firstQuarter_;
    std::int32_t quarters_;
};

}  // namespace

namespace {

struct LayoutChoice {
    std::int32_t layout, cost;
};

LayoutChoice cheapest(const std::int32_t (&c)[kAnalysisSlots]) {
    struct Candidate {
        std::int32_t layout, cost;
    };
    const Candidate candidates[] = {
        {1, c[1] + c[2]},
        {2, c[1] + c[5] + c[6]},
        {3, c[3] + c[4] + c[2]},
        {5, c[3] + c[4] + c[5] + c[6]},
        {6, c[7]},
        {7, c[8] + c[9]},
        {8, c[8] + c[12] + c[13]},
        {9, c[10] + c[11] + c[9]},
        {11, c[10] + c[11] + c[12] + c[13]},
    };
    std::int32_t best = 0, bestCost = c[0];
    for (const Candidate& k : candidates) {
        if (k.cost < bestCost) {
            best = k.layout;
            bestCost = k.cost;
        }
    }
    return {best, bestCost};
}

}  // namespace

std::int32_t chooseLayout(const std::int32_t (&c)[kAnalysisSlots]) {
    return cheapest(c).layout;
}

std::int32_t cheapestLayoutCost(const std::int32_t (&c)[kAnalysisSlots]) {
    return cheapest(c).cost;
}

namespace {

// The shift of every slice of `seg` (residuals r) moved by one either way when that
// costs fewer estimated bits and the models of the new shift carry every residual. Not
// for 8-bit sources: their shift classes sit at about half the mean magnitude that the
// estimate takes a shift's models to meet, and moving their shifts by it made the 8-bit
// files of the real-audio set larger.
void reshiftSegment(SegmentPlan* seg, const std::int32_t* r) {
    const std::int32_t sliceLength = seg->length / seg->slices;
    for (std::int32_t s = 0; s < seg->slices; ++s) {
        const std::int32_t* rs = r + s * sliceLength;
        const std::int32_t before = s == 0 ? 0 : rs[-1];
        const std::int32_t planned = seg->shifts[s];
        double best = sliceBits(rs, sliceLength, planned, before);
        for (const std::int32_t k : {planned - 1, planned + 1}) {
            if (k < 0 || k >= kShiftClasses || !codableAt(rs, sliceLength, k, before)) continue;
            const double bits = sliceBits(rs, sliceLength, k, before);
            if (bits < best) {
                best = bits;
                seg->shifts[s] = k;
            }
        }
    }
}

// Refits per segment at efforts 1 and 2, and of a segment whose top shifts came down
// (lowerTopShifts).
constexpr std::int32_t kPolishRounds1 = 4;
constexpr std::int32_t kPolishRounds2 = 8;
constexpr std::int32_t kLoweredRounds1 = 4;
constexpr std::int32_t kLoweredRounds2 = 2;      // each segment, before the layout is chosen
constexpr std::int32_t kLoweredMoreRounds2 = 8;  // the chosen layout's segments
// How far the top shifts may come down. Tried on the real-audio set, whose 24-bit file is
// where they come down: 6 classes made that file 11.1% smaller than effort 0 and its
// expansion 1.36 times as long, 3 classes 9.5% and 1.11 times, 2 classes 8.1% and 1.06
// times (the set 3.7% smaller at effort 1 against 4.5% at 6). Effort 1 keeps expansion
// as it was; effort 2 takes the most (7 classes did as 6, 8 made the file 2% larger).
constexpr std::int32_t kMostDrop1 = 2;
constexpr std::int32_t kMostDrop2 = 6;

// The last word on a segment's shifts at efforts 1 and 2, once its predictor and form are
// chosen: a segment of the open top class may do better lower (see lowerTopShifts), and
// then wants a predictor refitted for what the lower shifts pay for. True when they came
// down.
bool lowerAndRefit(const std::int32_t* z, bool eightBit, std::int32_t coefShift,
                   std::int32_t rounds, std::int32_t mostDrop, SegmentPlan* seg, std::int32_t* r) {
    if (eightBit || !lowerTopShifts(seg, r, mostDrop)) return false;
    polishLowered(z, eightBit, coefShift, rounds, mostDrop, seg, r);
    return true;
}

// Effort 2: every segment any of the twelve layouts has, in both forms, planned and
// polished on its own (a segment's residuals depend on its predictor and the samples
// only), and the layout of least estimated bits. The middle half of layouts 4 and 10,
// which no slot analyses, gets an analysis of its own. A segment whose top shifts come
// down is estimated as polishLowered ranks it, and refitted further if it is chosen.
void planByEstimate(const std::int32_t* level, const std::int32_t* diff, std::int32_t length,
                    const Predictor (&slots)[kAnalysisSlots], bool eightBit,
                    const BlockOptions& options, BlockPlan* plan) {
    const std::int32_t coefShift = options.coefShift;
    const std::int32_t quarter = length / 4;
    constexpr std::int32_t kRanges = 8;  // the seven slot ranges, then (Q, H)
    constexpr std::int32_t kMiddle = 7;
    const std::int32_t starts[kRanges] = {0, 0, 2, 0, 1, 2, 3, 1};
    const std::int32_t lengths[kRanges] = {4, 2, 2, 1, 1, 1, 1, 2};
    SegmentPlan segs[2][kRanges];
    std::vector<std::int32_t> residuals[2][kRanges];
    double bits[2][kRanges];
    bool lowered[2][kRanges] = {};
    for (std::int32_t f = 0; f < 2; ++f) {
        const std::int32_t* z = f == 1 ? diff : level;
        for (std::int32_t k = 0; k < kRanges; ++k) {
            SegmentPlan& seg = segs[f][k];
            seg.start = starts[k] * quarter;
            seg.length = lengths[k] * quarter;
            const std::int32_t* from = z + seg.start;
            if (k == kMiddle) {
                seg.predictor = analyse(from, seg.length, 1 << coefShift);
                if (options.analysisOverride != nullptr) {
                    seg.predictor = options.analysisOverride(seg.predictor, from, seg.length);
                }
            } else {
                seg.predictor = slots[f == 1 ? k + kDifferenceSlotBase : k];
            }
            std::vector<std::int32_t>& r = residuals[f][k];
            r.resize(static_cast<std::size_t>(seg.length));
            planSegment(from, eightBit, coefShift, &seg, r.data());
            polishSegment(from, eightBit, coefShift, kPolishRounds2, &seg, r.data());
            if (!eightBit) reshiftSegment(&seg, r.data());
            bits[f][k] = estimatedBits(seg, r.data(), eightBit);
            if (lowerAndRefit(from, eightBit, coefShift, kLoweredRounds2, kMostDrop2, &seg,
                              r.data())) {
                lowered[f][k] = true;
                bits[f][k] = loweredBits(seg, r.data(), eightBit);
            }
        }
    }
    std::int32_t bestLayout = 0;
    double bestBits = 0;
    for (std::int32_t layout = 0; layout < kLayouts; ++layout) {
        const std::int32_t f = isDifferenceLayout(layout) ? 1 : 0;
        const Layout& split = layoutSplit(layout);
        double sum = 0;
        for (std::int32_t i = 0; i < split.segments; ++i) {
            const std::int32_t slot = split.segment[i].slot;
            sum += bits[f][slot == kNoSlot ? kMiddle : slot];
        }
        if (layout == 0 || sum < bestBits) {
            bestLayout = layout;
            bestBits = sum;
        }
    }
    plan->layout = bestLayout;
    const std::int32_t f = isDifferenceLayout(bestLayout) ? 1 : 0;
    const Layout& split = layoutSplit(bestLayout);
    plan->segments = split.segments;
    plan->residuals.resize(static_cast<std::size_t>(length));
    for (std::int32_t i = 0; i < split.segments; ++i) {
        const std::int32_t slot = split.segment[i].slot;
        const std::int32_t k = slot == kNoSlot ? kMiddle : slot;
        SegmentPlan& seg = plan->segment[i];
        seg = segs[f][k];
        std::int32_t* r = residuals[f][k].data();
        if (lowered[f][k]) {
            polishLowered((f == 1 ? diff : level) + seg.start, eightBit, coefShift,
                          kLoweredMoreRounds2, kMostDrop2, &seg, r);
        }
        std::copy(r, r + seg.length, plan->residuals.begin() + seg.start);
    }
}

}  // namespace

void planBlock(const std::int32_t* x, std::int32_t length, std::int32_t dcOffset, bool eightBit,
               const BlockOptions& options, BlockPlan* plan) {
    const std::int32_t coefShift = options.coefShift;
    const auto size = static_cast<std::size_t>(kHistory + length);
    std::vector<std::int32_t> levelForm(size), diffForm(size);
    std::int32_t* level = levelForm.data() + kHistory;
    std::int32_t* diff = diffForm.data() + kHistory;
    buildForms(x, dcOffset, length, level, diff);

    const std::int32_t half = length / 2, quarter = length / 4;
    struct Range {
        std::int32_t start, length;
    };
    const Range ranges[7] = {{0, length},           {0, half},          {half, half},
                             {0, quarter},          {quarter, quarter}, {half, quarter},
                             {3 * quarter, quarter}};
    const std::int32_t coefScale = 1 << coefShift;
    Predictor slots[kAnalysisSlots];
    std::int32_t costs[kAnalysisSlots];
    const bool shared = length % 4 == 0 && quarter > kMaxOrder;
    QuarterLags levelLags(level, quarter), diffLags(diff, quarter);
    for (std::int32_t s = 0; s < kAnalysisSlots; ++s) {
        const bool difference = s >= kDifferenceSlotBase;
        const Range& r = ranges[difference ? s - kDifferenceSlotBase : s];
        const std::int32_t* form = (difference ? diff : level) + r.start;
        if (shared) {
            RangeLags lags(difference ? diffLags : levelLags, r.start / quarter,
                           r.length / quarter);
            slots[s] = analyse(form, r.length, coefScale, lags);
        } else {
            slots[s] = analyse(form, r.length, coefScale);
        }
        if (options.analysisOverride != nullptr) {
            slots[s] = options.analysisOverride(slots[s], form, r.length);
        }
        costs[s] = slots[s].cost;
    }
    if (options.effort >= 2) {
        planByEstimate(level, diff, length, slots, eightBit, options, plan);
        return;
    }
    plan->layout = chooseLayout(costs);

    const std::int32_t* z = formOf(plan->layout) == Form::difference ? diff : level;
    const Layout& split = layoutSplit(plan->layout);
    plan->segments = split.segments;
    plan->residuals.resize(static_cast<std::size_t>(length));
    for (std::int32_t i = 0; i < split.segments; ++i) {
        const LayoutSegment& part = split.segment[i];
        SegmentPlan& seg = plan->segment[i];
        seg.predictor = slots[slotOf(plan->layout, part)];
        seg.start = part.startQuarter * quarter;
        seg.length = part.lengthQuarters * quarter;
        std::int32_t* r = plan->residuals.data() + seg.start;
        planSegment(z + seg.start, eightBit, coefShift, &seg, r);
        if (options.effort == 1) {
            polishSegment(z + seg.start, eightBit, coefShift, kPolishRounds1, &seg, r);
            if (!eightBit) reshiftSegment(&seg, r);  // see reshiftSegment
            lowerAndRefit(z + seg.start, eightBit, coefShift, kLoweredRounds1, kMostDrop1, &seg, r);
        }
    }
}

}  // namespace zolu
