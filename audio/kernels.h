// audio/kernels.h: the integer loops that dominate both directions of the codec.
//
// Each one is built twice, for x86-64-v3 (AVX2, BMI2) and for the baseline, and the
// loader picks the build that the processor runs. They are integer code that wraps
// in unsigned types, so every build gives the same results as the plain loops.
#pragma once

#include <cstdint>

#include "audio/format.h"

namespace zolu {

struct ArithCoder;
class LaplaceModel;

// The residual models one channel codes with: its three families of one model per shift.
struct ChannelModels {
    LaplaceModel* family[kFamiliesPerChannel][kShiftClasses] = {};
};

// out[k] = sum over i = l .. n-1 of x[i - l] * x[i], for the lags l = first + k,
// k = 0 .. count-1, each summed exactly in 64 bits (wrapping only for inputs far beyond
// any sample size, where the analysis has no meaning anyway). Lags from n on give 0.
void lagSums(const std::int32_t* x, std::int32_t n, std::int32_t first, std::int32_t count,
             std::int64_t* out);

// r[i] = z[i] - ((half + sum of coefs[j] * z[i - 1 - j]) >> coefShift) for i = 0 .. n-1,
// with half = 2^(coefShift - 1): the residuals of a predictor of order >= 1, wrapping.
void residualsOf(const std::int32_t* z, std::int32_t n, std::int32_t order,
                 const std::int32_t* coefs, std::int32_t coefShift, std::int32_t* r);

// Expansion of one slice: for i = 0 .. n-1, decodes the residual with the model that
// `shift` and the previous residual *prev choose, adds the prediction of z[i] from the
// `order` values before it and stores the sum in z[i] (wrapping); *prev follows.
// `coder` is the coder the models expand with.
//
// encodeSlice is the other direction: it codes r[0 .. n-1], each with the model that
// `shift` and the previous residual choose; *prev follows.
void encodeSlice(ArithCoder* coder, const ChannelModels& models, std::int32_t shift,
                 const std::int32_t* r, std::int32_t n, std::int32_t* prev);
void decodeSlice(ArithCoder* coder, const ChannelModels& models, std::int32_t shift,
                 std::int32_t* z, std::int32_t n, std::int32_t* prev, std::int32_t order,
                 const std::int32_t* coefs, std::int32_t coefShift);

}  // namespace zolu
