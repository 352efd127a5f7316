// The predictor search. Its arithmetic decides which container is written, so it is
// spelled out: values that are stored are doubles, everything between them is carried
// in long double (the x86 extended type), and every argument of log and floor is
// rounded to double first.
#include "audio/lpc.h"

#include <algorithm>
#include <cmath>

#include "audio/kernels.h"

namespace zolu {
namespace {

constexpr double kCostFactor = 0.24023;
constexpr double kLn2 = 0.6931471805599453;
constexpr std::int32_t kStopMargin = 6;
// Lags are summed this many at a time, ahead of the recursion asking for them: the sums
// are exact integers, so computing one the search never uses changes nothing but time.
constexpr std::int32_t kLagBatch = 8;

using Ext = long double;

// Estimated bits per sample of a residual of energy e over the segment: 0.5 log2(F e / n).
Ext residualBits(double e, double factorPerSample) {
    if (!(e > 0)) return 0;
    double arg = e * factorPerSample;
    return (static_cast<Ext>(std::log(arg)) * 0.5L) / static_cast<Ext>(kLn2);
}

// Bits of p quantised coefficients with energy s: 0.5 p log2(F s / p).
Ext coefficientBits(Ext s, std::int32_t p) {
    if (!(s > 0)) return 0;
    auto arg = static_cast<double>((static_cast<Ext>(kCostFactor) * s) / p);
    return ((0.5L * p) * static_cast<Ext>(std::log(arg))) / static_cast<Ext>(kLn2);
}

std::int32_t floorToInt(Ext v) {
    return static_cast<std::int32_t>(std::floor(static_cast<double>(v)));
}

std::int32_t quantise(double a, std::int32_t coefScale) {
    double v = std::floor(static_cast<double>(static_cast<Ext>(a) * coefScale + 0.5L));
    // Far outside what a stable predictor produces; saturate rather than overflow.
    if (v > 2147483647.0) return INT32_MAX;
    if (v < -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

}  // namespace

namespace {
Predictor search(std::int32_t n, std::int32_t coefScale, LagSums& source);
}  // namespace

void DirectLagSums::sums(std::int32_t first, std::int32_t count, std::int64_t* out) {
    lagSums(x_, n_, first, count, out);
}

Predictor analyse(const std::int32_t* x, std::int32_t n, std::int32_t coefScale) {
    DirectLagSums lags(x, n);
    return analyse(x, n, coefScale, lags);
}

Predictor analyse(const std::int32_t* x, std::int32_t n, std::int32_t coefScale, LagSums& lags) {
    static_cast<void>(x);  // the sums stand for the samples
    return search(n, coefScale, lags);
}

namespace {

Predictor search(std::int32_t n, std::int32_t coefScale, LagSums& source) {
    Predictor best;
    // Sums of integer products: exact in 64 bits, and below 2^53 so exact as doubles
    // (which makes the energy the same as one summed in doubles term by term).
    std::int64_t lags[kMaxOrder + 1];
    std::int32_t lagsKnown = std::min(kLagBatch, kMaxOrder + 1);
    source.sums(0, lagsKnown, lags);
    double e = static_cast<double>(lags[0]);
    double r[kMaxOrder + 1];
    r[0] = e;
    const double factorPerSample = kCostFactor / n;
    best.cost = floorToInt(n * residualBits(e, factorPerSample));

    double a[kMaxOrder + 1] = {};
    double prev[kMaxOrder + 1];
    std::int32_t q[kMaxOrder];
    for (std::int32_t p = 1; e > 0; ++p) {
        if (p - best.order > kStopMargin) break;
        if (p >= lagsKnown) {
            const std::int32_t count = std::min(kLagBatch, kMaxOrder + 1 - p);
            source.sums(p, count, lags + p);
            lagsKnown = p + count;
        }
        r[p] = static_cast<double>(lags[p]);

        // Levinson-Durbin step from order p - 1 to p.
        Ext acc = r[p];
        for (std::int32_t j = 1; j < p; ++j) acc -= static_cast<Ext>(a[j]) * r[p - j];
        Ext k = acc / e;
        for (std::int32_t j = 1; j < p; ++j) prev[j] = a[j];
        a[p] = static_cast<double>(k);
        for (std::int32_t j = 1; j < p; ++j) a[j] = static_cast<double>(prev[j] - k * prev[p - j]);
        e = static_cast<double>((1.0L - k * k) * e);

        Ext bits = residualBits(e, factorPerSample);
        Ext coefEnergy = 0;
        for (std::int32_t j = 0; j < p; ++j) {
            q[j] = quantise(a[j + 1], coefScale);
            coefEnergy += static_cast<Ext>(q[j]) * q[j];
        }
        Ext total = coefficientBits(coefEnergy, p) + n * bits;
        if (total <= best.cost) {
            best.order = p;
            best.cost = floorToInt(total);
            for (std::int32_t j = 0; j < p; ++j) best.coefs[j] = q[j];
        }
        if (p == kMaxOrder) break;
    }
    return best;
}

}  // namespace
}  // namespace zolu
