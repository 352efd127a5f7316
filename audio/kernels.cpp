/*
 * Does the per-sample work of compression: sums products of a signal with its own delayed copy for
 * the predictor search, subtracts predictions to get residuals, and codes those residuals. The
 * three loops do not call each other; callers carry results from one to the next. Slices must be
 * coded in stream order, since encodeSlice passes state on through the coder and *prev.
 */
#include "audio/kernels.h"

#include "audio/kernel_parts.h"

namespace zolu {

using kernel_detail::BandModels;
using kernel_detail::PaddedPredictor;

namespace {

// Lags handled by one pass over the samples: each sample is loaded once for all of them.
constexpr std::int32_t kLagsPerPass = 4;

// Widening comes before the multiply, so the product is exact; unsigned sums make any wrapping
// well defined.
inline std::uint64_t product(std::int32_t a, std::int32_t b) {
    return static_cast<std::uint64_t>(std::int64_t{a} * b);
}

}  // namespace

ZOLU_CLONES
void lagSums(const std::int32_t* x, std::int32_t n, std::int32_t first, std::int32_t count,
             std::int64_t* out) {
    std::int32_t k = 0;
    for (; k + kLagsPerPass <= count; k += kLagsPerPass) {
        const std::int32_t l = first + k;
        std::uint64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        // Samples that only the shorter lags reach.
        for (std::int32_t i = l; i < l + kLagsPerPass - 1 && i < n; ++i) {
            a0 += product(x[i - l], x[i]);
            if (i >= l + 1) a1 += product(x[i - l - 1], x[i]);
            if (i >= l + 2) a2 += product(x[i - l - 2], x[i]);
        }
        // All four lags reach a sample from here on. With l = 5 that is i = 8, where lag 8 first
        // pairs x[0]; the loop above gave i = 5 to 7 to lag 5, 6 and 7 to lag 6, and 7 to lag 7.
        for (std::int32_t i = l + kLagsPerPass - 1; i < n; ++i) {
            const std::int32_t v = x[i];
            a0 += product(x[i - l], v);
            a1 += product(x[i - l - 1], v);
            a2 += product(x[i - l - 2], v);
            a3 += product(x[i - l - 3], v);
        }
        out[k] = static_cast<std::int64_t>(a0);
        out[k + 1] = static_cast<std::int64_t>(a1);
        out[k + 2] = static_cast<std::int64_t>(a2);
        out[k + 3] = static_cast<std::int64_t>(a3);
    }
    for (; k < count; ++k) {
        const std::int32_t l = first + k;
        std::uint64_t a = 0;
        for (std::int32_t i = l; i < n; ++i) a += product(x[i - l], x[i]);
        out[k] = static_cast<std::int64_t>(a);
    }
}

ZOLU_CLONES
void residualsOf(const std::int32_t* z, std::int32_t n, std::int32_t order,
                 const std::int32_t* coefs, std::int32_t coefShift, std::int32_t* r) {
    // Padding widens the reads: order 10 takes 16 samples before z[i], so z needs that much
    // readable history even though the extra weights are 0.
    const PaddedPredictor predictor(order, coefs, coefShift);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t p = static_cast<std::int32_t>(predictor.sum(z, i)) >> coefShift;
        r[i] = wrapSub(z[i], p);
    }
}

// The coder's state stays in registers for the whole slice.
ZOLU_CLONES
void encodeSlice(ArithCoder* coder, const ChannelModels& models, std::int32_t shift,
                 const std::int32_t* r, std::int32_t n, std::int32_t* prev) {
    const BandModels bands(models, shift);
    std::int32_t last = *prev;
    // The coder itself is out of date until storeEncoder writes these back, so nothing in the loop
    // may use it directly.
    EncoderRegs regs = loadEncoder(coder);
    for (std::int32_t i = 0; i < n; ++i) {
        bands.afterValue(last)->encodeValue(regs, r[i]);
        last = r[i];
    }
    storeEncoder(coder, regs);
    *prev = last;
}

#undef ZOLU_CLONES

}  // namespace zolu
