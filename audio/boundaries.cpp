#include "audio/boundaries.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "audio/format.h"
#include "audio/kernels.h"
#include "audio/lpc.h"
#include "audio/plan.h"

namespace zolu {

// The exponent, and a polynomial for the mantissa: the cuts compare costs of hundreds of
// bits, and a library log2 for every order of every range was a fifth of their time.
double quickLog2(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    const auto exponent = static_cast<std::int32_t>((bits >> 52) & 0x7ff) - 1023;
    bits = (bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull;  // the mantissa, in [1, 2)
    double m = 0;
    std::memcpy(&m, &bits, sizeof m);
    const double t = m - 1;
    // Least squares fit to log2(1 + t) on [0, 1], within 3e-5.
    const double p =
        t * (1.4418222 + t * (-0.7086435 + t * (0.4152918 + t * (-0.1942492 + t * 0.0458061))));
    return exponent + p;
}

namespace {

constexpr std::int32_t kPiece = 64;  // quarters of blocks on the marks are whole pieces
constexpr std::int32_t kMark = 4 * kPiece;
constexpr std::int32_t kLags = kMaxOrder + 1;
static_assert(kMaxOrder < kPiece, "a product reaches across one join at most");
// What a block costs beyond its analyses' estimates, in bits: its header and the parts
// of its segments that the analysis does not count (the order, precision and shift
// symbols), and what the estimates miss of the coefficients. Tried on the real-audio
// set: 24 bits made the containers 0.04% larger than 100 to 400, which all did alike.
constexpr std::int32_t kBlockBits = 200;
// Effort 1 tries every length up to this many marks, every other one beyond.
constexpr std::int32_t kEveryLengthUpTo = 16;
// Blocks up to this long are priced with every layout at effort 1.
constexpr std::int32_t kQuartersUpTo = 8 * kMark;
// A cost no layout with it can win: four of them still fit an int32.
constexpr std::int32_t kNoCost = std::numeric_limits<std::int32_t>::max() / 8;

// The analysis's cost of a range from its lag sums (audio/lpc.h), in plain doubles and
// without the quantised coefficients' rounding: the cuts need the cost only, and this is
// several times quicker than the search whose predictors the blocks are coded with.
std::int32_t estimatedCost(std::int32_t n, std::int32_t coefScale, LagSums& source) {
    constexpr double kCostFactor = 0.24023;
    constexpr std::int32_t kStopMargin = 6;
    constexpr std::int32_t kBatch = 8;
    std::int64_t lags[kLags];
    std::int32_t known = kBatch;
    source.sums(0, known, lags);
    double e = static_cast<double>(lags[0]);
    const double perSample = kCostFactor / n;
    auto residualBits = [&](double energy) {
        return energy > 0 ? 0.5 * n * quickLog2(energy * perSample) : 0.0;
    };
    double best = std::floor(residualBits(e));
    std::int32_t bestOrder = 0;
    double a[kLags] = {}, prev[kLags], r[kLags];
    r[0] = e;
    const double scale2 = static_cast<double>(coefScale) * coefScale;
    for (std::int32_t p = 1; e > 0 && p - bestOrder <= kStopMargin; ++p) {
        if (p >= known) {
            const std::int32_t count = std::min(kBatch, kLags - p);
            source.sums(p, count, lags + p);
            known = p + count;
        }
        r[p] = static_cast<double>(lags[p]);
        double acc = r[p];
        for (std::int32_t j = 1; j < p; ++j) acc -= a[j] * r[p - j];
        const double k = acc / e;
        for (std::int32_t j = 1; j < p; ++j) prev[j] = a[j];
        a[p] = k;
        for (std::int32_t j = 1; j < p; ++j) a[j] = prev[j] - k * prev[p - j];
        e *= 1 - k * k;
        double energy = 0;
        for (std::int32_t j = 1; j <= p; ++j) energy += a[j] * a[j];
        energy *= scale2;
        const double coefBits = energy > 0 ? 0.5 * p * quickLog2(kCostFactor * energy / p) : 0.0;
        const double total = coefBits + residualBits(e);
        if (total <= best) {
            best = std::floor(total);
            bestOrder = p;
        }
        if (p == kMaxOrder) break;
    }
    return static_cast<std::int32_t>(best);
}

// The lag sums of any range of whole pieces of one form.
class PieceLags final : public LagSums {
  public:
    PieceLags(const std::int32_t* x, std::int32_t pieces)
        : total_(static_cast<std::size_t>((pieces + 1) * kLags), 0),
          join_(static_cast<std::size_t>(pieces * kLags), 0) {
        std::int64_t own[kLags];
        for (std::int32_t c = 0; c < pieces; ++c) {
            const std::int32_t* p = x + c * kPiece;
            lagSums(p, kPiece, 0, kLags, own);
            std::uint64_t* across = join_.data() + c * kLags;
            for (std::int32_t l = 1; c > 0 && l < kLags; ++l) {
                std::uint64_t sum = 0;
                for (std::int32_t i = 0; i < l; ++i) {
                    sum += static_cast<std::uint64_t>(std::int64_t{p[i - l]} * p[i]);
                }
                across[l] = sum;
            }
            const std::uint64_t* before = total_.data() + c * kLags;
            std::uint64_t* after = total_.data() + (c + 1) * kLags;
            for (std::int32_t l = 0; l < kLags; ++l) {
                after[l] = before[l] + static_cast<std::uint64_t>(own[l]) + across[l];
            }
        }
    }

    void select(std::int32_t first, std::int32_t pieces) {
        first_ = first;
        end_ = first + pieces;
    }

    // Joins inside the range only: the one at its first piece reaches outside.
    void sums(std::int32_t first, std::int32_t count, std::int64_t* out) override {
        const std::uint64_t* a = total_.data() + first_ * kLags;
        const std::uint64_t* b = total_.data() + end_ * kLags;
        const std::uint64_t* j = join_.data() + first_ * kLags;
        for (std::int32_t k = 0; k < count; ++k) {
            const std::int32_t l = first + k;
            out[k] = static_cast<std::int64_t>(b[l] - a[l] - j[l]);
        }
    }

  private:
    std::vector<std::uint64_t> total_;  // over the pieces before, with their joins
    std::vector<std::uint64_t> join_;   // products across the join at a piece's start
    std::int32_t first_ = 0;
    std::int32_t end_ = 0;
};

// One form of the run: the analyses' costs of its ranges of pieces, each worked out once.
class FormCosts {
  public:
    FormCosts(const std::int32_t* x, std::int32_t pieces, std::int32_t longest,
              std::int32_t coefScale)
        : longest_(longest),
          coefScale_(coefScale),
          lags_(x, pieces),
          known_(static_cast<std::size_t>(pieces * (longest + 1)), kUnknown) {}

    std::int32_t cost(std::int32_t first, std::int32_t pieces) {
        std::int32_t& c = known_[static_cast<std::size_t>(first * (longest_ + 1) + pieces)];
        if (c == kUnknown) {
            lags_.select(first, pieces);
            c = estimatedCost(pieces * kPiece, coefScale_, lags_);
        }
        return c;
    }

  private:
    static constexpr std::int32_t kUnknown = std::numeric_limits<std::int32_t>::min();
    std::int32_t longest_;
    std::int32_t coefScale_;
    PieceLags lags_;
    std::vector<std::int32_t> known_;
};

// The fourteen slot costs of the block at `start` of `length` samples, as planBlock finds
// them (but about the run's mean, not the channel's offset), and its cheapest layout's.
// With `wholeQuarters` a long block whose quarters are no ranges of shorter blocks
// leaves out the layouts with quarters: those ranges would be analysed for this block
// alone, and a block that long seldom wants them.
std::int32_t blockCost(FormCosts* forms, const std::int32_t* level, const std::int32_t* diff,
                       std::int32_t start, std::int32_t length, std::int32_t coefScale,
                       bool wholeQuarters) {
    constexpr std::int32_t kStarts[7] = {0, 0, 2, 0, 1, 2, 3};
    constexpr std::int32_t kLengths[7] = {4, 2, 2, 1, 1, 1, 1};
    std::int32_t costs[kAnalysisSlots];
    const std::int32_t quarter = length / 4;
    const bool pieces = length % kMark == 0;
    const bool quarters = !wholeQuarters || length <= kQuartersUpTo || quarter % kMark == 0;
    for (std::int32_t s = 0; s < kAnalysisSlots; ++s) {
        const std::int32_t f = s >= kDifferenceSlotBase ? 1 : 0;
        const std::int32_t k = s - f * kDifferenceSlotBase;
        if (k >= 3 && !quarters) {
            costs[s] = kNoCost;
            continue;
        }
        const std::int32_t at = start + kStarts[k] * quarter, n = kLengths[k] * quarter;
        if (pieces) {
            costs[s] = forms[f].cost(at / kPiece, n / kPiece);
        } else {
            DirectLagSums lags((f == 1 ? diff : level) + at, n);
            costs[s] = estimatedCost(n, coefScale, lags);
        }
    }
    return cheapestLayoutCost(costs) + kBlockBits;
}

}  // namespace

std::vector<std::int32_t> chooseBlockLengths(const std::int32_t* x, std::int32_t end,
                                             std::int32_t capacity, std::int32_t coefShift,
                                             std::int32_t effort) {
    std::int64_t sum = 0;
    for (std::int32_t i = 0; i < end; ++i) sum += x[i];
    const auto dc = static_cast<std::int32_t>(sum / end);
    std::vector<std::int32_t> level(static_cast<std::size_t>(end)), diff(level.size());
    for (std::int32_t i = 0; i < end; ++i) {
        level[static_cast<std::size_t>(i)] = wrapSub(x[i], dc);
        diff[static_cast<std::size_t>(i)] = wrapSub(x[i], x[i - 1]);
    }
    const std::int32_t pieces = end / kPiece;
    const std::int32_t coefScale = 1 << coefShift;
    FormCosts forms[2] = {FormCosts(level.data(), pieces, capacity / kPiece, coefScale),
                          FormCosts(diff.data(), pieces, capacity / kPiece, coefScale)};

    std::vector<std::int32_t> lengths;
    for (std::int32_t m = 1; m * kMark <= capacity; ++m) {
        if (effort >= 2 || m <= kEveryLengthUpTo || m % 2 == 0) lengths.push_back(m * kMark);
    }
    const bool wholeQuarters = effort < 2;
    // The marks, and the run's end when it falls between two.
    std::vector<std::int32_t> marks;
    for (std::int32_t p = 0; p <= end; p += kMark) marks.push_back(p);
    if (marks.back() != end) marks.push_back(end);
    const std::size_t count = marks.size();
    std::vector<std::int64_t> best(count, std::numeric_limits<std::int64_t>::max());
    std::vector<std::int32_t> from(count, 0);
    best[0] = 0;
    for (std::size_t e = 1; e < count; ++e) {
        const std::int32_t to = marks[e];
        auto consider = [&](std::size_t s) {
            const std::int32_t length = to - marks[s];
            if (best[s] == std::numeric_limits<std::int64_t>::max()) return;
            const std::int64_t c = best[s] + blockCost(forms, level.data(), diff.data(), marks[s],
                                                       length, coefScale, wholeQuarters);
            if (c < best[e]) {
                best[e] = c;
                from[e] = static_cast<std::int32_t>(s);
            }
        };
        if (to % kMark == 0) {
            for (const std::int32_t length : lengths) {
                if (length > to) break;
                consider(static_cast<std::size_t>((to - length) / kMark));
            }
        } else {
            // The run's end: a block from any mark that leaves it a valid length.
            for (std::size_t s = 0; s < e; ++s) {
                const std::int32_t length = to - marks[s];
                if (length >= kMinBlock && length <= capacity) consider(s);
            }
        }
    }
    std::vector<std::int32_t> cut;
    for (std::size_t e = count - 1; e > 0; e = static_cast<std::size_t>(from[e])) {
        cut.push_back(marks[e] - marks[static_cast<std::size_t>(from[e])]);
    }
    std::reverse(cut.begin(), cut.end());
    return cut;
}

}  // namespace zolu
