/*
 * Writes and reads a predictor's order, precision class and coefficients through the shared
 * adaptive models and the arithmetic coder. The encoder derives the class from the mean
 * coefficient magnitude and sends it, so the decoder needs neither the bounds nor the sample
 * width. Both directions must make the same model choices and coder calls in the same order, or
 * everything decoded afterwards goes astray.
 */
#include "audio/parameters.h"

#include "stream/error.h"

namespace zolu {
namespace {

// Where the codec reports a broken invariant (source "sound").
constexpr int kCoefCheckLine = 941;
constexpr int kOrderCheckLine = 962;
constexpr int kPrecisionCheckLine = 966;

// Upper bounds of the mean magnitude of each class (the last class is open).
constexpr std::int32_t kPrecisionBounds16[] = {6, 8, 14, 28, 56, 112, 224, 448, 896, 1792};
constexpr std::int32_t kPrecisionBounds8[] = {2, 5, 12, 26, 56, 112, 224, 448, 896, 1792};
// A mean above the last bound gets class N, which must still be a valid class index; a new class
// needs a bound in both tables.
static_assert(std::size(kPrecisionBounds16) == kPrecisionClasses - 1);
static_assert(std::size(kPrecisionBounds8) == kPrecisionClasses - 1);

template <std::size_t N>
std::int32_t classOf(std::int64_t mean, const std::int32_t (&bounds)[N]) {
    for (std::size_t k = 0; k < N; ++k) {
        if (mean <= bounds[k]) return static_cast<std::int32_t>(k);
    }
    return static_cast<std::int32_t>(N);
}

}  // namespace

std::int32_t precisionClass(const Predictor& pred, bool eightBit) {
    std::int64_t sum = 0;
    for (std::int32_t j = 0; j < pred.order; ++j) sum += magnitude(pred.coefs[j]);
    // Truncating division that needs order >= 1. Coefficients 7 and -10 give 17 / 2 = 8: class 1
    // by the 16-bit bounds, class 2 by the 8-bit ones.
    const std::int64_t mean = sum / pred.order;
    return eightBit ? classOf(mean, kPrecisionBounds8) : classOf(mean, kPrecisionBounds16);
}

std::int32_t encodeParameters(CodecModels& models, ArithCoder* coder, std::int32_t c,
                              const Predictor& pred, bool eightBit) {
    models.order->encode(pred.order, kMaxOrder);
    if (pred.order == 0) return -1;
    const std::int32_t precision = precisionClass(pred, eightBit);
    models.precision->encode(precision, kPrecisionClasses - 1);
    for (std::int32_t j = 0; j < pred.order; ++j) {
        const std::int32_t k = coefClass(precision, j);
        const std::uint32_t a = magnitude(pred.coefs[j]);
        // Rounds up, so v is 0 only for a zero coefficient. With k = 3, a = 13 gives v = 20 >> 3 =
        // 2.
        const std::uint32_t v = (a + (1u << k) - 1) >> k;
        Order0Model& model = *models.coefs[c][k];
        if (v < static_cast<std::uint32_t>(kCoefEscape)) {
            model.encode(static_cast<std::int32_t>(v), kCoefEscape);
        } else {
            model.encode(kCoefEscape, kCoefEscape);
            if (v > static_cast<std::uint32_t>(kCoefEscapeMax)) {
                assertFailed(kCoefCheckLine, "sound", "LPC coefficient bigger than expected");
            }
            const std::uint32_t x = v - kCoefEscape;
            encodeUniformBits(coder, x >> kCoefEscapeBits, kCoefEscapeBits);
            encodeUniformBits(coder, x & ((1u << kCoefEscapeBits) - 1), kCoefEscapeBits);
        }
        // The place within the unit, counted from a - 1: for a = 13, k = 3 it is 12 & 7 = 4, and
        // the decoder rebuilds (1 << 3) + 4 + 1 = 13.
        if (v != 0 && k > 0) encodeUniformBits(coder, (a - 1) & ((1u << k) - 1), k);
        if (pred.coefs[j] != 0) models.signs[j].encode(coder, pred.coefs[j] < 0);
    }
    return precision;
}

std::int32_t decodeParameters(CodecModels& models, ArithCoder* coder, std::int32_t c,
                              Predictor* pred) {
    models.order->decode(&pred->order, kMaxOrder);
    // Checked before the loop, since the order bounds the writes to pred->coefs.
    if (pred->order > kMaxOrder)
        assertFailed(kOrderCheckLine, "sound", "Predictor order out of range");
    if (pred->order == 0) return -1;
    std::int32_t precision = 0;
    models.precision->decode(&precision, kPrecisionClasses - 1);
    if (precision >= kPrecisionClasses) {
        assertFailed(kPrecisionCheckLine, "sound", "Precision class out of range");
    }
    for (std::int32_t j = 0; j < pred->order; ++j) {
        const std::int32_t k = coefClass(precision, j);
        std::int32_t symbol = 0;
        models.coefs[c][k]->decode(&symbol, kCoefEscape);
        auto v = static_cast<std::uint32_t>(symbol);
        if (symbol == kCoefEscape) {
            // The high half is read in its own statement because C++ leaves the evaluation order
            // of the operands of + open.
            const std::uint32_t high = decodeUniformBits(coder, kCoefEscapeBits);
            v = kCoefEscape + (high << kCoefEscapeBits) + decodeUniformBits(coder, kCoefEscapeBits);
        }
        // The encoder sends neither low bits nor a sign for zero, so none may be read here.
        if (v == 0) {
            pred->coefs[j] = 0;
            continue;
        }
        const std::uint32_t low = k > 0 ? decodeUniformBits(coder, k) : 0;
        const std::uint32_t a = ((v - 1) << k) + low + 1;
        pred->coefs[j] = static_cast<std::int32_t>(models.signs[j].decode(coder) ? 0u - a : a);
    }
    return precision;
}

}  // namespace zolu
