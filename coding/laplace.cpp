/*
 * Sets up the model, saves and restores its state, and codes the rare values too large for the
 * adaptive magnitude symbols. The per-value paths are inline in the header and call encodeExcess
 * or decodeExcess here once the high part reaches the escape. Both choose their form by the shift
 * alone, so the two directions must be built with equal shift and escape. Coding needs init first,
 * which creates the magnitude model.
 */
#include "coding/laplace.h"

#include "stream/error.h"

namespace zolu {
namespace {

constexpr std::int32_t kMaxShift = 10;
constexpr int kShiftCheckLine = 27;
constexpr int kRangeCheckLine = 103;
// High parts above the escape must stay below this bound shifted right by the shift.
constexpr std::uint32_t kLargeBound = 0x1FFFF;
// Small shifts send the excess of a large value in blocks of this size.
constexpr int kExcessBlockBits = 14;
constexpr std::uint32_t kExcessBlock = 1u << kExcessBlockBits;
constexpr std::int32_t kBlockedShiftMax = 3;
constexpr std::uint32_t kMinLargeTotal = 255;
// The encoder never sends more blocks than fit below kLargeBound; a longer run of
// block bits only comes from a stream no encoder wrote.
constexpr std::uint32_t kMaxExcessBlocks = kLargeBound / kExcessBlock + 1;

}  // namespace

LaplaceModel::LaplaceModel(std::int32_t shift, std::int32_t escape)
    : escape_(escape), shift_(shift) {
    // The unsigned cast makes a negative shift huge, so one comparison rejects both ends.
    if (static_cast<std::uint32_t>(shift) > static_cast<std::uint32_t>(kMaxShift)) {
        assertFailed(kShiftCheckLine, "laplace", "Shift out of range in LaplaceModel");
    }
}

void LaplaceModel::init(ArithCoder* c, int m) {
    // A wider spread makes zero rarer: shift 4 starts at 17 against 1.
    nonZeroCount_ = (1u << shift_) + 1;
    zeroCount_ = 1;
    plusCount_ = 1;
    minusCount_ = 1;
    // Must follow the counts, since the next value reads the stored share before anything else.
    prepareZeroShare();
    magnitudes_ = std::make_unique<Order0Model>(escape_ + 1, 500, 500, 8000);
    magnitudes_->init(c, m);
    Compress::init(c, m);
}

void LaplaceModel::saveState(ModelState* out) const {
    out->insert(out->end(), {zeroCount_, nonZeroCount_, plusCount_, minusCount_});
    magnitudes_->saveState(out);
}

bool LaplaceModel::loadState(StateReader& in) {
    const std::uint32_t zero = in.take(), nonZero = in.take(), plus = in.take(), minus = in.take();
    // The decisions take their shares only from counts in this range.
    const auto fits = [](std::uint32_t a, std::uint32_t b) {
        return a >= 1 && b >= 1 && a + b <= kCountLimit + 2 * kZeroStep;
    };
    // Nothing is assigned until both pairs pass, but a refusal by the magnitude model comes after
    // these counts are replaced.
    if (in.failed() || !fits(zero, nonZero) || !fits(plus, minus)) return false;
    zeroCount_ = zero;
    nonZeroCount_ = nonZero;
    plusCount_ = plus;
    minusCount_ = minus;
    prepareZeroShare();
    return magnitudes_->loadState(in);
}

void LaplaceModel::finish() {
    if (magnitudes_) magnitudes_->finish();
    magnitudes_.reset();
}

// Shift 4 with escape 256 gives 8191 - 256 + 1 = 7936. Shift 10 gives 127 - 256 + 1, negative,
// hence the signed type and the floor of 255.
std::uint32_t LaplaceModel::largeTotal() const {
    std::int64_t t = std::int64_t{kLargeBound >> shift_} - escape_ + 1;
    return t < kMinLargeTotal ? kMinLargeTotal : static_cast<std::uint32_t>(t);
}

bool LaplaceModel::codable(std::int32_t value) const {
    if (value == 0) return true;
    std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    std::uint32_t high = (magnitude - 1) >> shift_;
    // A high part below the escape has its own symbol, so it is codable even past the bound.
    return high < static_cast<std::uint32_t>(escape_) || high < (kLargeBound >> shift_);
}

int LaplaceModel::encode(std::int32_t value) {
    withEncoder(coder, [&](EncoderRegs& r) { encodeValue(r, value); });
    return 0;
}

EncoderRegs LaplaceModel::encodeExcess(EncoderRegs r, std::uint32_t m) {
    const auto escape = static_cast<std::uint32_t>(escape_);
    magnitudes_->encodeSymbol(r, escape_, escape_);
    if (m >= (kLargeBound >> shift_))
        assertFailed(kRangeCheckLine, "laplace", "Symbol out of range");
    if (shift_ <= kBlockedShiftMax) {
        // With shift 0, escape 256 and m 40000, rest is 39744: two 1 bits, a 0 bit, then 6976 in
        // 14 bits.
        std::uint32_t rest = m - escape;
        while (rest >= kExcessBlock) {
            encodeEvenBit(r, 1);
            rest -= kExcessBlock;
        }
        encodeEvenBit(r, 0);
        encodeUniformBits(r, rest, kExcessBlockBits);
    } else {
        encodeSymbol(r, m - escape, 1, largeTotal());
    }
    return r;
}

int LaplaceModel::decode(std::int32_t* value) {
    std::uint32_t magnitude = 0;
    *value = withDecoder(coder, [&](DecoderRegs& r) { return decodeValue(r, 0, &magnitude); });
    return 0;
}

DecoderRegs LaplaceModel::decodeExcess(DecoderRegs r, std::uint32_t* excess) {
    std::uint32_t e = 0;
    if (shift_ <= kBlockedShiftMax) {
        // The limit is 8 blocks, while an encoder sends at most 7, so its closing 0 bit is always
        // read.
        for (std::uint32_t blocks = 0; blocks < kMaxExcessBlocks && decodeEvenBit(r) == 1;
             ++blocks) {
            e += kExcessBlock;
        }
        e += decodeUniformBits(r, kExcessBlockBits);
    } else {
        e = decodeUniform(r, largeTotal());
    }
    *excess = e;
    return r;
}

}  // namespace zolu
