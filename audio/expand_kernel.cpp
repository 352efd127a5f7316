#include "audio/kernel_parts.h"

namespace zolu {

using kernel_detail::BandModels;
using kernel_detail::kPaddedOrder;
using kernel_detail::PaddedPredictor;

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
    LaplaceModel* model = bands.afterValue(*prev);
    DecoderRegs regs = loadDecoder(coder);
    for (std::int32_t i = 0; i < n; ++i) {
        std::uint32_t scaled;
        const std::int32_t r = model->decodeValue(regs, shift, &scaled);
        model = bands.afterScaled(scaled);
        const std::int32_t p =
            static_cast<std::int32_t>(predictor.sumOver(z + i - kPaddedOrder, kPaddedOrder)) >>
            coefShift;
        z[i] = wrapAdd(p, r);
    }
    storeDecoder(coder, regs);
    // The last residual again from its sample and prediction, rather than one more value
    // held through the loop.
    if (n > 0) {
        const std::int32_t p =
            static_cast<std::int32_t>(predictor.sumOver(z + n - 1 - kPaddedOrder, kPaddedOrder)) >>
            coefShift;
        *prev = wrapSub(z[n - 1], p);
    }
}

#undef ZOLU_CLONES

}  // namespace zolu
