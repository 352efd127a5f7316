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
    std::int32_t k = precisionClass(pred, eightBit);
    double bits = kOrderBits + kPrecisionBits;
    for (std::int32_t j = 0; j < pred.order; ++j) {
        if (j == kFinerFrom && k > 0) --k;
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

void polishSegment(const std::int32_t* z, bool eightBit, std::int32_t coefShift,
                   std::int32_t rounds, SegmentPlan* seg, std::int32_t* r) {
    const std::int32_t n = seg->length;
    const std::int32_t p = seg->predictor.order;
    if (p == 0) return;
    const auto size = static_cast<std::size_t>(n);
    std::vector<std::int32_t> bestR(r, r + n), trialR(size), last(size);
    std::vector<double> w(size);
    SegmentPlan best = *seg;
    double bestBits = estimatedBits(best, r, eightBit);
    const double scale = 1 << coefShift;

    SegmentPlan from = *seg;
    std::copy(r, r + n, last.begin());
    for (std::int32_t round = 0; round < rounds; ++round) {
        weightsOf(from, last.data(), w.data());
        double a[kMaxOrder];
        if (!weightedFit(z, n, p, w.data(), a)) break;
        SegmentPlan trial = *seg;
        trial.predictor = Predictor{};
        trial.predictor.order = p;
        for (std::int32_t j = 0; j < p; ++j) {
            trial.predictor.coefs[j] = static_cast<std::int32_t>(std::floor(a[j] * scale + 0.5));
        }
        planSegment(z, eightBit, coefShift, &trial, trialR.data());
        if (trial.predictor.order == 0) break;  // its residuals would not fit the models
        const double bits = estimatedBits(trial, trialR.data(), eightBit);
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

}  // namespace zolu
