// audio/lpc.h: linear prediction, the analysis that chooses a predictor (encoder
// only, floating point) and the integer prediction both directions share.
#pragma once

#include <cstdint>

#include "audio/format.h"

namespace zolu {

struct Predictor {
    std::int32_t order = 0;              // 0 .. kMaxOrder
    std::int32_t cost = 0;               // estimated bits for the segment, may be negative
    std::int32_t coefs[kMaxOrder] = {};  // coefs[j] multiplies the sample j + 1 places back
};

// The lag sums the search asks for: out[k] = sum over i = l .. n-1 of x[i - l] x[i] for
// l = first + k, k < count, exact in 64 bits. Analyses of ranges that share samples can
// share these sums too.
class LagSums {
  public:
    virtual void sums(std::int32_t first, std::int32_t count, std::int64_t* out) = 0;

  protected:
    ~LagSums() = default;
};

// The sums of one range, each computed when asked for (lagSums).
class DirectLagSums final : public LagSums {
  public:
    DirectLagSums(const std::int32_t* x, std::int32_t n) : x_(x), n_(n) {}
    void sums(std::int32_t first, std::int32_t count, std::int64_t* out) override;

  private:
    const std::int32_t* x_;
    std::int32_t n_;
};

// Finds the predictor of lowest estimated cost for x[0 .. n-1] (only those samples are
// looked at). coefScale is 128 for 8-bit sources, 256 otherwise.
Predictor analyse(const std::int32_t* x, std::int32_t n, std::int32_t coefScale);
// The same with the lag sums of x[0 .. n-1] taken from `lags`.
Predictor analyse(const std::int32_t* x, std::int32_t n, std::int32_t coefScale, LagSums& lags);

// Tests only: what a test makes of the predictor an analysis of x[0 .. n-1] found, so
// that it can hand the block coder predictors that real signals rarely produce.
using AnalysisOverride = Predictor (*)(const Predictor& found, const std::int32_t* x,
                                       std::int32_t n);

// The prediction of z[i] from the `order` samples before it: the weighted sum plus half a
// unit, shifted right by coefShift. Wraps in 32 bits like every implementation must.
inline std::int32_t predict(const std::int32_t* z, std::int32_t order, const std::int32_t* coefs,
                            std::int32_t coefShift) {
    std::uint32_t acc = 1u << (coefShift - 1);
    for (std::int32_t j = 0; j < order; ++j) {
        acc += static_cast<std::uint32_t>(coefs[j]) * static_cast<std::uint32_t>(z[-1 - j]);
    }
    return static_cast<std::int32_t>(acc) >> coefShift;
}

}  // namespace zolu
