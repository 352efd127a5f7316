#include "audio/kernels.h"

#include "audio/plan.h"
#include "coding/laplace.h"

#include <cstring>

namespace zolu {
namespace {

// Lags handled by one pass over the samples: each sample is loaded once for all of them.
constexpr std::int32_t kLagsPerPass = 4;
// Products summed side by side in the prediction of expansion: one AVX2 vector.
constexpr std::int32_t kLanes = 8;
constexpr std::int32_t kPaddedOrder = (kMaxOrder + kLanes - 1) / kLanes * kLanes;

inline std::uint64_t product(std::int32_t a, std::int32_t b) {
    return static_cast<std::uint64_t>(std::int64_t{a} * b);
}

}  // namespace

// x86-64-v3 brings AVX2 with the BMI2 shifts and the leading-zero count the coder's
// renormalisation is made of; the clang on these machines knows only single features.
#if defined(__clang__)
#define ZOLU_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZOLU_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#endif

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

namespace {

// A predictor with its coefficients in the order of the samples they weigh, led by zeros
// up to whole runs of kLanes: every prediction is then the same few vector steps over
// the `width` samples before it, which the history ahead of every block holds.
struct PaddedPredictor {
    static_assert(kPaddedOrder <= kHistory, "the padded width reads only the history");

    // `width` 0: the least whole runs of kLanes that hold the order.
    PaddedPredictor(std::int32_t order, const std::int32_t* coefs, std::int32_t coefShift,
                    std::int32_t wide = 0)
        : width(wide != 0 ? wide : (order + kLanes - 1) / kLanes * kLanes), half(1u << (coefShift - 1)) {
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
        Half h = __builtin_shufflevector(acc, acc, 0, 1, 2, 3) + __builtin_shufflevector(acc, acc, 4, 5, 6, 7);
        h += __builtin_shufflevector(h, h, 2, 3, 0, 1);
        h += __builtin_shufflevector(h, h, 1, 0, 3, 2);
        return half + h[0];
    }

    std::int32_t width;
    std::uint32_t half;
    alignas(32) std::uint32_t weights[kPaddedOrder];
};

}  // namespace

ZOLU_CLONES
void residualsOf(const std::int32_t* z, std::int32_t n, std::int32_t order,
                 const std::int32_t* coefs, std::int32_t coefShift, std::int32_t* r) {
    const PaddedPredictor predictor(order, coefs, coefShift);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t p = static_cast<std::int32_t>(predictor.sum(z, i)) >> coefShift;
        r[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(z[i]) - static_cast<std::uint32_t>(p));
    }
}

namespace {

// Within a slice the model depends on the previous residual's band alone.
struct BandModels {
    BandModels(const ChannelModels& models, std::int32_t shift) {
        for (std::int32_t band = 0; band < 4; ++band) {
            constexpr std::int32_t kBandStart[4] = {0, 4, 8, 16};
            const ResidualContext context = residualContext(shift, kBandStart[band] << shift);
            byBand[band] = models.family[context.family][context.shift];
        }
    }
    LaplaceModel* byBand[4];
};

}  // namespace

// The coder's state stays in registers for the whole slice.
ZOLU_CLONES
void encodeSlice(ArithCoder* coder, const ChannelModels& models, std::int32_t shift,
                 const std::int32_t* r, std::int32_t n, std::int32_t* prev) {
    const BandModels bands(models, shift);
    std::int32_t last = *prev;
    EncoderRegs regs = loadEncoder(coder);
    for (std::int32_t i = 0; i < n; ++i) {
        bands.byBand[residualBand(shift, last)]->encodeValue(regs, r[i]);
        last = r[i];
    }
    storeEncoder(coder, regs);
    *prev = last;
}

// The inner loop of expansion: every residual's decisions and its prediction. The
// coder's state stays in registers for the whole slice.
ZOLU_CLONES
void decodeSlice(ArithCoder* coder, const ChannelModels& models, std::int32_t shift,
                 std::int32_t* z, std::int32_t n, std::int32_t* prev, std::int32_t order,
                 const std::int32_t* coefs, std::int32_t coefShift) {
    const BandModels bands(models, shift);
    // Every prediction takes the whole padded width, whatever the order (0 included, with
    // no weights): the multiplications are independent of the coder's chain and cost it
    // nothing, while a loop over the order's runs ends in a branch to guess each sample.
    const PaddedPredictor predictor(order, coefs, coefShift, kPaddedOrder);
    std::int32_t last = *prev;
    DecoderRegs regs = loadDecoder(coder);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t r = bands.byBand[residualBand(shift, last)]->decodeValue(regs);
        const std::int32_t p = static_cast<std::int32_t>(predictor.sumOver(z + i - kPaddedOrder, kPaddedOrder)) >> coefShift;
        z[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(p) + static_cast<std::uint32_t>(r));
        last = r;
    }
    storeDecoder(coder, regs);
    *prev = last;
}

#undef ZOLU_CLONES

}  // namespace zolu
