#include "audio/polish.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/kernel_parts.h"
#include "audio/parameters.h"

namespace zolu {
namespace {

// Bits of one residual under shift k, as the residual models come to code it once they
// have adapted to slices of that shift: a slice's shift class puts its mean magnitude
// near 2.5 * 2^k, where zero is rare and the high part (|r| - 1) >> k mostly small.
// The zero decision, the sign, the k low bits and a high part that falls off by
// two thirds per step. What matters is that the polish and the order search rank
// predictors by what the coder pays for, a magnitude relative to its slice.
constexpr double kZeroBits = 2.3;
constexpr double kNonZeroBits = 2.7;
constexpr double kHighStepBits = 0.585;

// Parameter bits: the order and precision symbols, then per coefficient its coarse
// magnitude (about two bits per doubling), its low bits and its sign.
constexpr double kOrderBits = 6;
constexpr double kPrecisionBits = 3;
constexpr double kZeroCoefBits = 1.5;

double parameterBits(const Predictor& pred, bool eightBit) {
    if (pred.order == 0) return 2;
    const std::int32_t precision = precisionClass(pred, eightBit);
    double bits = kOrderBits + kPrecisionBits;
    for (std::int32_t j = 0; j < pred.order; ++j) {
        const std::int32_t k = coefClass(precision, j);
        const std::uint32_t a = magnitude(pred.coefs[j]);
        const std::uint32_t v = (a + (1u << k) - 1) >> k;
        bits += v == 0 ? kZeroCoefBits : 2.0 + k + 2.0 * std::log2(static_cast<double>(v));
    }
    return bits;
}

// The largest coefficient a refit may give: far beyond any stable predictor, and far
// inside what the parameters carry.
constexpr double kCoefLimit = 1 << 20;

// Four doubles side by side, as the compiler's vector type (GCC and clang): a sum of
// products in running sums of its lanes vectorises, which a loop of doubles does not, as
// that would reorder its additions. Each lane adds in the same order in every build of
// the loop (products are never fused with their sums: -ffp-contract=off), so the polish
// decides the same on every machine, AVX2 or not. Loaded by memcpy inside the loop and
// never passed between functions, so no build's calling convention sees the type.
using Lanes = double __attribute__((vector_size(32)));

// Sum of t[i] * x[i] over n values: the weighted products of the normal equations, where
// a refit spends nearly all its time; hence a build for AVX2 too (ZOLU_CLONES).
ZOLU_CLONES
double dot(const double* t, const double* x, std::int32_t n) {
    Lanes s0 = {}, s1 = {};
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Lanes a, b, c, d;
        std::memcpy(&a, t + i, sizeof a);
        std::memcpy(&b, x + i, sizeof b);
        std::memcpy(&c, t + i + 4, sizeof c);
        std::memcpy(&d, x + i + 4, sizeof d);
        s0 += a * b;
        s1 += c * d;
    }
    const Lanes s = s0 + s1;
    double sum = (s[0] + s[1]) + (s[2] + s[3]);
    for (; i < n; ++i) sum += t[i] * x[i];
    return sum;
}

// The weights of the next refit from the residuals: the inverse of each residual's
// magnitude (floored, so that an exact prediction does not take all the weight) and of
// its slice's mean, since the coder pays for a residual relative to its slice.
void weightsOf(const SegmentPlan& seg, const std::int32_t* r, double* w) {
    const std::int32_t sliceLength = seg.length / seg.slices;
    for (std::int32_t s = 0; s < seg.slices; ++s) {
        const std::int32_t* rs = r + s * sliceLength;
        double sum = 0;
        for (std::int32_t i = 0; i < sliceLength; ++i) sum += magnitude(rs[i]);
        const double mean = sum / sliceLength + 1;
        const double floor = std::max(1.0, 0.3 * mean);
        for (std::int32_t i = 0; i < sliceLength; ++i) {
            const double m = std::max(static_cast<double>(magnitude(rs[i])), floor);
            w[s * sliceLength + i] = 1.0 / (m * mean);
        }
    }
}

}  // namespace

double sliceBits(const std::int32_t* rs, std::int32_t n, std::int32_t shift, std::int32_t prev) {
    std::int64_t zeros = 0, low = 0;
    std::uint64_t high = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        // The model the coder takes after the residual before: one shift up after a
        // large one.
        const std::int32_t k = residualContext(shift, prev).shift;
        const std::uint32_t a = magnitude(rs[i]);
        zeros += a == 0 ? 1 : 0;
        low += k;
        high += a == 0 ? 0 : (a - 1) >> k;
        prev = rs[i];
    }
    return static_cast<double>(low) + static_cast<double>(zeros) * kZeroBits +
           static_cast<double>(n - zeros) * kNonZeroBits +
           kHighStepBits * static_cast<double>(high);
}

double estimatedBits(const SegmentPlan& seg, const std::int32_t* r, bool eightBit) {
    double bits = parameterBits(seg.predictor, eightBit);
    const std::int32_t sliceLength = seg.length / seg.slices;
    for (std::int32_t s = 0; s < seg.slices; ++s) {
        const std::int32_t* rs = r + s * sliceLength;
        bits += sliceBits(rs, sliceLength, seg.shifts[s], s == 0 ? 0 : rs[-1]);
    }
    return bits;
}

bool weightedFit(const std::int32_t* z, std::int32_t n, std::int32_t order, const double* w,
                 double* a) {
    const std::int32_t p = order;
    std::vector<double> xs(static_cast<std::size_t>(n + p)), t(static_cast<std::size_t>(n));
    double* x = xs.data() + p;  // x[-p .. n-1]
    for (std::int32_t i = -p; i < n; ++i) x[i] = z[i];
    double m[kMaxOrder][kMaxOrder];
    double b[kMaxOrder];
    for (std::int32_t u = 0; u < p; ++u) {
        for (std::int32_t i = 0; i < n; ++i) t[static_cast<std::size_t>(i)] = w[i] * x[i - 1 - u];
        b[u] = dot(t.data(), x, n);
        for (std::int32_t v = u; v < p; ++v) m[u][v] = dot(t.data(), x - 1 - v, n);
    }
    // Cholesky factor in the lower triangle, with a touch of ridge for flat spectra.
    double trace = 0;
    for (std::int32_t u = 0; u < p; ++u) trace += m[u][u];
    if (!(trace > 0)) return false;
    const double ridge = 1e-10 * trace / p;
    double l[kMaxOrder][kMaxOrder];
    for (std::int32_t u = 0; u < p; ++u) {
        for (std::int32_t v = 0; v <= u; ++v) {
            double s = m[v][u] + (u == v ? ridge : 0.0);
            for (std::int32_t k = 0; k < v; ++k) s -= l[u][k] * l[v][k];
            if (u == v) {
                if (!(s > 0)) return false;
                l[u][u] = std::sqrt(s);
            } else {
                l[u][v] = s / l[v][v];
            }
        }
    }
    double y[kMaxOrder];
    for (std::int32_t u = 0; u < p; ++u) {
        double s = b[u];
        for (std::int32_t k = 0; k < u; ++k) s -= l[u][k] * y[k];
        y[u] = s / l[u][u];
    }
    for (std::int32_t u = p - 1; u >= 0; --u) {
        double s = y[u];
        for (std::int32_t k = u + 1; k < p; ++k) s -= l[k][u] * a[k];
        a[u] = s / l[u][u];
        if (!(std::fabs(a[u]) < kCoefLimit)) return false;
    }
    return true;
}

namespace {

// The predictor of a fit, in the units of the coefficients.
Predictor quantised(const double* a, std::int32_t order, std::int32_t coefShift) {
    const double scale = 1 << coefShift;
    Predictor pred;
    pred.order = order;
    for (std::int32_t j = 0; j < order; ++j) {
        pred.coefs[j] = static_cast<std::int32_t>(std::floor(a[j] * scale + 0.5));
    }
    return pred;
}

// Up to `rounds` refits of the predictor of *seg by weighted least squares: weigh(plan,
// residuals, w) gives a fit's weights from the last one's residuals, settle(&plan,
// residuals) moves a refitted plan's shifts on from its classes, and the plan of least
// cost(plan, residuals), the one *seg came with included, is kept in *seg and r.
template <typename Weigh, typename Settle, typename Cost>
void refit(const std::int32_t* z, bool eightBit, std::int32_t coefShift, std::int32_t rounds,
           SegmentPlan* seg, std::int32_t* r, Weigh weigh, Settle settle, Cost cost) {
    const std::int32_t n = seg->length;
    const std::int32_t p = seg->predictor.order;
    if (p == 0) return;
    const auto size = static_cast<std::size_t>(n);
    std::vector<std::int32_t> bestR(r, r + n), trialR(size), last(size);
    std::vector<double> w(size);
    SegmentPlan best = *seg;
    double bestBits = cost(best, r);

    SegmentPlan from = *seg;
    std::copy(r, r + n, last.begin());
    for (std::int32_t round = 0; round < rounds; ++round) {
        weigh(from, last.data(), w.data());
        double a[kMaxOrder];
        if (!weightedFit(z, n, p, w.data(), a)) break;
        SegmentPlan trial = *seg;
        trial.predictor = quantised(a, p, coefShift);
        planSegment(z, eightBit, coefShift, &trial, trialR.data());
        if (trial.predictor.order == 0) break;  // its residuals would not fit the models
        settle(&trial, trialR.data());
        const double bits = cost(trial, trialR.data());
        if (bits < bestBits) {
            bestBits = bits;
            best = trial;
            bestR = trialR;
        }
        from = trial;
        last.swap(trialR);
    }
    *seg = best;
    std::copy(bestR.begin(), bestR.end(), r);
}

// The weights of a refit for a cost in the log of each magnitude: the inverse square,
// floored at a fraction of the slice's mean so that the small residuals among large
// ones do not take all the weight.
void logWeightsOf(const SegmentPlan& seg, const std::int32_t* r, double* w) {
    constexpr double kFloorOfMean = 0.125;
    const std::int32_t sliceLength = seg.length / seg.slices;
    for (std::int32_t s = 0; s < seg.slices; ++s) {
        const std::int32_t* rs = r + s * sliceLength;
        double sum = 0;
        for (std::int32_t i = 0; i < sliceLength; ++i) sum += magnitude(rs[i]);
        const double floor = std::max(1.0, kFloorOfMean * sum / sliceLength);
        for (std::int32_t i = 0; i < sliceLength; ++i) {
            const double m = std::max(static_cast<double>(magnitude(rs[i])), floor);
            w[s * sliceLength + i] = 1.0 / (m * m);
        }
    }
}

}  // namespace

void polishSegment(const std::int32_t* z, bool eightBit, std::int32_t coefShift,
                   std::int32_t rounds, SegmentPlan* seg, std::int32_t* r) {
    refit(
        z, eightBit, coefShift, rounds, seg, r, weightsOf, [](SegmentPlan*, const std::int32_t*) {},
        [&](const SegmentPlan& plan, const std::int32_t* rs) {
            return estimatedBits(plan, rs, eightBit);
        });
}

double pooledBits(const SegmentPlan& seg, const std::int32_t* r) {
    constexpr std::int32_t kModels = kFamiliesPerChannel * kShiftClasses;
    // Bits for each distinct high part of a model: tried on the real-audio set, 2 to 5
    // did alike (0 and 8 made its 24-bit file 0.5% to 2% larger).
    constexpr double kDistinctBits = 4;
    constexpr std::uint32_t kHighBits = 24;  // a key: the model, then the high part below
    std::int64_t zeros[kModels] = {}, nonZeros[kModels] = {};
    std::vector<std::uint32_t> keys;
    keys.reserve(static_cast<std::size_t>(seg.length));
    const std::int32_t sliceLength = seg.length / seg.slices;
    double bits = 0;
    std::int32_t prev = 0;
    for (std::int32_t i = 0; i < seg.length; ++i) {
        const ResidualContext c = residualContext(seg.shifts[i / sliceLength], prev);
        const std::int32_t model = c.family * kShiftClasses + c.shift;
        const std::uint32_t a = magnitude(r[i]);
        prev = r[i];
        if (a == 0) {
            ++zeros[model];
            continue;
        }
        ++nonZeros[model];
        bits += 1 + c.shift;  // the sign and the low bits
        const std::uint32_t high = std::min((a - 1) >> c.shift, (1u << kHighBits) - 1);
        keys.push_back(static_cast<std::uint32_t>(model) << kHighBits | high);
    }
    const auto entropy = [](double count, double total) {
        return count * std::log2(total / count);
    };
    for (std::int32_t m = 0; m < kModels; ++m) {
        const auto z = static_cast<double>(zeros[m]), nz = static_cast<double>(nonZeros[m]);
        if (z > 0 && nz > 0) bits += entropy(z, z + nz) + entropy(nz, z + nz);
    }
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i;
        while (j < keys.size() && keys[j] == keys[i]) ++j;
        const auto total = static_cast<double>(nonZeros[keys[i] >> kHighBits]);
        bits += entropy(static_cast<double>(j - i), total) + kDistinctBits;
        i = j;
    }
    return bits;
}

bool lowerTopShifts(SegmentPlan* seg, const std::int32_t* r, std::int32_t mostDrop) {
    constexpr std::int32_t kTop = kShiftClasses - 1;
    const std::int32_t sliceLength = seg->length / seg->slices;
    bool top = false;
    for (std::int32_t s = 0; s < seg->slices; ++s) top = top || seg->shifts[s] == kTop;
    if (!top) return false;
    double best = pooledBits(*seg, r);
    SegmentPlan chosen = *seg;
    bool lowered = false;
    for (std::int32_t drop = 1; drop <= mostDrop; ++drop) {
        SegmentPlan trial = *seg;
        bool moved = false;
        for (std::int32_t s = 0; s < seg->slices; ++s) {
            const std::int32_t* rs = r + s * sliceLength;
            if (seg->shifts[s] == kTop &&
                codableAt(rs, sliceLength, kTop - drop, s == 0 ? 0 : rs[-1])) {
                trial.shifts[s] = kTop - drop;
                moved = true;
            }
        }
        if (!moved) break;
        const double bits = pooledBits(trial, r);
        if (bits < best) {
            best = bits;
            chosen = trial;
            lowered = true;
        }
    }
    *seg = chosen;
    return lowered;
}

double loweredBits(const SegmentPlan& seg, const std::int32_t* r, bool eightBit) {
    return pooledBits(seg, r) + parameterBits(seg.predictor, eightBit);
}

void polishLowered(const std::int32_t* z, bool eightBit, std::int32_t coefShift,
                   std::int32_t rounds, std::int32_t mostDrop, SegmentPlan* seg, std::int32_t* r) {
    // Other orders first, a fit each, weighted by the residuals of the best so far: steps
    // of whole periods of the 24-bit words' three kinds, on which the analysis's orders
    // lie. Tried on the real-audio set: steps of 6 and 12 made its 24-bit file 1.7%
    // smaller, of 3 and 6 1.4%, of 9 and 18 as 6 and 12.
    constexpr std::int32_t kOrderStep = 6;
    const std::int32_t n = seg->length, analysed = seg->predictor.order;
    if (analysed > 0) {
        const auto size = static_cast<std::size_t>(n);
        std::vector<double> w(size);
        std::vector<std::int32_t> trialR(size);
        double bestBits = loweredBits(*seg, r, eightBit);
        for (const std::int32_t order : {analysed - 2 * kOrderStep, analysed - kOrderStep,
                                         analysed + kOrderStep, analysed + 2 * kOrderStep}) {
            logWeightsOf(*seg, r, w.data());
            double a[kMaxOrder];
            if (order < 1 || order > kMaxOrder || !weightedFit(z, n, order, w.data(), a)) continue;
            SegmentPlan trial = *seg;
            trial.predictor = quantised(a, order, coefShift);
            planSegment(z, eightBit, coefShift, &trial, trialR.data());
            if (trial.predictor.order == 0) continue;
            lowerTopShifts(&trial, trialR.data(), mostDrop);
            const double bits = loweredBits(trial, trialR.data(), eightBit);
            if (bits < bestBits) {
                bestBits = bits;
                *seg = trial;
                std::copy(trialR.begin(), trialR.end(), r);
            }
        }
    }
    refit(
        z, eightBit, coefShift, rounds, seg, r, logWeightsOf,
        [mostDrop](SegmentPlan* plan, const std::int32_t* rs) {
            lowerTopShifts(plan, rs, mostDrop);
        },
        [&](const SegmentPlan& plan, const std::int32_t* rs) {
            return loweredBits(plan, rs, eightBit);
        });
}

}  // namespace zolu
