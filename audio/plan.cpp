#include "audio/plan.h"

#include <algorithm>
#include <array>
#include <memory>

#include "audio/kernels.h"
#include "audio/layout.h"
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
    for (std::int32_t i = 0; i < n; ++i) {
        sum += r[i] < 0 ? 0u - static_cast<std::uint32_t>(r[i]) : static_cast<std::uint32_t>(r[i]);
    }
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

void buildForms(const std::int32_t* x, std::int32_t dcOffset, std::int32_t length,
                std::int32_t* level, std::int32_t* diff) {
    for (std::int32_t i = -kHistory; i < length; ++i) {
        level[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) -
                                             static_cast<std::uint32_t>(dcOffset));
    }
    diff[-kHistory] = 0;
    for (std::int32_t i = -kHistory + 1; i < length; ++i) {
        diff[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) -
                                            static_cast<std::uint32_t>(x[i - 1]));
    }
}

// Residuals and shift classes of one segment. A predictor fitted to this segment can
// still meet samples it never saw before the segment; if a residual then exceeds what
// its model carries, order 0 (the signal itself) is always codable.
void planSegment(const std::int32_t* z, bool eightBit, std::int32_t coefShift, SegmentPlan* seg,
                 std::int32_t* r) {
    const std::int32_t n = seg->length;
    seg->slices = n <= 511 ? 4 : 8;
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

}  // namespace

void planBlock(const std::int32_t* x, std::int32_t length, std::int32_t dcOffset, bool eightBit,
               std::int32_t coefShift, BlockPlan* plan) {
    const auto size = static_cast<std::size_t>(kHistory + length);
    std::vector<std::int32_t> levelForm(size), diffForm(size);
    std::int32_t* level = levelForm.data() + kHistory;
    std::int32_t* diff = diffForm.data() + kHistory;
    buildForms(x, dcOffset, length, level, diff);

    const std::int32_t half = length / 2, quarter = length / 4;
    struct Range {
        std::int32_t start, length;
    };
    const Range ranges[7] = {{0, length},       {0, half},       {half, half},
                             {0, quarter},      {quarter, quarter},
                             {half, quarter},   {3 * quarter, quarter}};
    const std::int32_t coefScale = 1 << coefShift;
    Predictor slots[kAnalysisSlots];
    std::int32_t costs[kAnalysisSlots];
    for (std::int32_t s = 0; s < kAnalysisSlots; ++s) {
        const bool difference = s >= kDifferenceSlotBase;
        const Range& r = ranges[difference ? s - kDifferenceSlotBase : s];
        slots[s] = analyse((difference ? diff : level) + r.start, r.length, coefScale);
        costs[s] = slots[s].cost;
    }
    plan->layout = chooseLayout(costs);

    const std::int32_t* z = isDifferenceLayout(plan->layout) ? diff : level;
    const Layout& split = layoutSplit(plan->layout);
    plan->segments = split.segments;
    plan->residuals.resize(static_cast<std::size_t>(length));
    for (std::int32_t i = 0; i < split.segments; ++i) {
        const LayoutSegment& part = split.segment[i];
        SegmentPlan& seg = plan->segment[i];
        seg.predictor = slots[slotOf(plan->layout, part)];
        seg.start = part.startQuarter * quarter;
        seg.length = part.lengthQuarters * quarter;
        planSegment(z + seg.start, eightBit, coefShift, &seg, plan->residuals.data() + seg.start);
    }
}

}  // namespace zolu
