// audio/kernel_parts.h: what the loops of audio/kernels.h are built of, shared by the
// files that build them (compression's in kernels.cpp, expansion's in expand_kernel.cpp,
// each compiled with the options that suit it). Not for use outside audio/.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "audio/format.h"
#include "audio/kernels.h"
#include "coding/laplace.h"

// x86-64-v3 brings AVX2 with the BMI2 shifts and the leading-zero count the coder's
// renormalisation is made of; the clang on these machines knows only single features.
// The clones dispatch through an ifunc, which glibc's loader resolves, and the target
// names are x86-64's: elsewhere each loop is built once, for the compiler's target, and
// so it is in the portable build, which holds the plain loops to the same containers.
#if defined(ZOLU_PORTABLE) || !defined(__x86_64__) || !defined(__GLIBC__)
#define ZOLU_CLONES
#elif defined(__clang__)
#define ZOLU_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZOLU_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#endif

namespace zolu::kernel_detail {

// Products summed side by side in the prediction of expansion: one AVX2 vector.
constexpr std::int32_t kLanes = 8;
constexpr std::int32_t kPaddedOrder = (kMaxOrder + kLanes - 1) / kLanes * kLanes;

// A predictor with its coefficients in the order of the samples they weigh, led by zeros
// up to whole runs of kLanes: every prediction is then the same few vector steps over
// the `width` samples before it, which the history ahead of every block holds.
struct PaddedPredictor {
    static_assert(kPaddedOrder <= kHistory, "the padded width reads only the history");

    // `width` 0: the least whole runs of kLanes that hold the order.
    PaddedPredictor(std::int32_t order, const std::int32_t* coefs, std::int32_t coefShift,
                    std::int32_t wide = 0)
        : width(wide != 0 ? wide : (order + kLanes - 1) / kLanes * kLanes),
          half(1u << (coefShift - 1)) {
        for (std::int32_t k = 0; k < width; ++k) {
            const std::int32_t j = width - 1 - k;
            weights[k] = j < order ? static_cast<std::uint32_t>(coefs[j]) : 0u;
        }
    }

    // half + the weighted sum of the width samples before z[i], wrapping.
    [[gnu::always_inline]] std::uint32_t sum(const std::int32_t* z, std::int32_t i) const {
        return sumOver(z + i - width, width);
    }
    // The same over a width known where it is called (kPaddedOrder: every run, with no
    // branch on how many).
    [[gnu::always_inline]] std::uint32_t sumOver(const std::int32_t* before, std::int32_t w) const {
        using Lanes = std::uint32_t __attribute__((vector_size(kLanes * 4)));
        using Half = std::uint32_t __attribute__((vector_size(kLanes * 2)));
        Lanes acc = {};
        for (std::int32_t k = 0; k < w; k += kLanes) {
            Lanes x, c;
            std::memcpy(&x, before + k, sizeof x);
            std::memcpy(&c, weights + k, sizeof c);
            acc += c * x;
        }
        Half h = __builtin_shufflevector(acc, acc, 0, 1, 2, 3) +
                 __builtin_shufflevector(acc, acc, 4, 5, 6, 7);
        h += __builtin_shufflevector(h, h, 2, 3, 0, 1);
        h += __builtin_shufflevector(h, h, 1, 0, 3, 2);
        return half + h[0];
    }

    std::int32_t width;
    std::uint32_t half;
    alignas(32) std::uint32_t weights[kPaddedOrder];
};

// Within a slice the model depends on the previous residual's band alone, which its
// magnitude in units of 2^shift gives: one model for each such magnitude up to 16, where
// the last band begins, so that finding it is one clamp and one load.
struct BandModels {
    static constexpr std::uint32_t kLastBandStart = 16;

    BandModels(const ChannelModels& models, std::int32_t shift) : shift_(shift) {
        for (std::uint32_t t = 0; t <= kLastBandStart; ++t) {
            const ResidualContext context =
                residualContext(shift, static_cast<std::int32_t>(t << shift));
            byScaled_[t] = models.family[context.family][context.shift];
        }
    }
    // The model that codes the value after one of this magnitude.
    LaplaceModel* after(std::uint32_t magnitude) const { return afterScaled(magnitude >> shift_); }
    // The same for the magnitude in units of 2^shift.
    LaplaceModel* afterScaled(std::uint32_t scaled) const {
        return byScaled_[std::min(scaled, kLastBandStart)];
    }
    // The same for a signed residual.
    LaplaceModel* afterValue(std::int32_t value) const { return after(magnitude(value)); }

  private:
    std::int32_t shift_;
    LaplaceModel* byScaled_[kLastBandStart + 1];
};

}  // namespace zolu::kernel_detail
