// coding/laplace.h: the residual model for signed values of a stated spread.
//
// A value is coded as: a zero decision; a sign decision; the `shift` low bits of
// |value| - 1, uniformly; the high part with an adaptive Order0Model over
// 0 .. escape, where the symbol `escape` announces a large value whose excess
// follows in a fixed code.
#pragma once

#include <cstdint>
#include <memory>

#include "coding/compress.h"
#include "coding/order0.h"

namespace zolu {

class LaplaceModel final : public StreamCompress {
  public:
    // shift 0..10; anything else is a fatal assertion.
    LaplaceModel(std::int32_t shift, std::int32_t escape);

    void init(ArithCoder* coder, int mode) override;
    void finish() override;
    // A value whose high part reaches maxHighPart() is a fatal assertion.
    int encode(std::int32_t value) override;
    // The same with the coder's state held by the caller through a run of values.
    inline void encodeValue(EncoderRegs& r, std::int32_t value);
    int decode(std::int32_t* value) override;
    // The same with the coder's state held by the caller through a run of values, and
    // the value's magnitude shifted down by `down` <= shift() bits beside it.
    inline std::int32_t decodeValue(DecoderRegs& r, std::int32_t down, std::uint32_t* scaled);

    // The counts and the magnitude model's state (see coding/state.h).
    void saveState(ModelState* out) const;
    bool loadState(StateReader& in);

    // True when encode(value) can code it: the magnitude is in range for this shift.
    bool codable(std::int32_t value) const;
    std::int32_t shift() const { return shift_; }
    std::int32_t escape() const { return escape_; }

  private:
    static constexpr std::uint32_t kCountLimit = 6000;  // a pair of counts is halved above this sum
    static constexpr std::uint32_t kZeroStep = 3;
    // The counts' largest sum: a pair above kCountLimit is halved before it is used.
    static_assert(kCountLimit + 2 * kZeroStep < kShareableTotal,
                  "both pairs stay where decisionShare is exact");

    // The zero decision's share as the next value will take it, after the halving that
    // value may make first: ready before the value's model is known.
    void prepareZeroShare() {
        std::uint32_t zero = zeroCount_, nonZero = nonZeroCount_;
        if (zero + nonZero > kCountLimit) {
            zero = zero / 2 + 1;
            nonZero = nonZero / 2 + 1;
        }
        nextZeroShare_ = decisionShare(zero, nonZero);
    }
    std::uint64_t signShare() const { return decisionShare(plusCount_, minusCount_); }

    inline void rescaleCounts();
    // The excess of a value whose high part was the escape; m is the high part.
    EncoderRegs encodeExcess(EncoderRegs r, std::uint32_t m);
    DecoderRegs decodeExcess(DecoderRegs r, std::uint32_t* excess);
    std::uint32_t largeTotal() const;

    std::int32_t escape_;
    std::int32_t shift_;
    std::uint32_t zeroCount_ = 0;
    std::uint32_t nonZeroCount_ = 0;
    std::uint32_t plusCount_ = 0;
    std::uint32_t minusCount_ = 0;
    std::uint64_t nextZeroShare_ = 0;
    std::unique_ptr<Order0Model> magnitudes_;
};

// The coding paths every residual takes, inline so that the coder's state stays in
// registers through them.

inline void LaplaceModel::rescaleCounts() {
    if (zeroCount_ + nonZeroCount_ > kCountLimit) [[unlikely]] {
        zeroCount_ = zeroCount_ / 2 + 1;
        nonZeroCount_ = nonZeroCount_ / 2 + 1;
    }
    if (plusCount_ + minusCount_ > kCountLimit) [[unlikely]] {
        plusCount_ = plusCount_ / 2 + 1;
        minusCount_ = minusCount_ / 2 + 1;
    }
}

[[gnu::always_inline]] inline void LaplaceModel::encodeValue(EncoderRegs& r, std::int32_t value) {
    const std::uint64_t share = nextZeroShare_;
    rescaleCounts();
    if (value == 0) {
        encodeBitAt(r, 0, share);
        zeroCount_ += kZeroStep;
        prepareZeroShare();
        return;
    }
    encodeBitAt(r, 1, share);
    nonZeroCount_ += kZeroStep;
    prepareZeroShare();
    // Signs are as likely as not: coded and counted without a branch.
    const std::uint32_t negative = value < 0 ? 1u : 0u;
    encodeBitAt(r, static_cast<int>(negative), signShare());
    minusCount_ += negative;
    plusCount_ += negative ^ 1u;
    std::uint32_t m = (negative != 0 ? 0u - static_cast<std::uint32_t>(value)
                                     : static_cast<std::uint32_t>(value)) -
                      1;
    if (shift_ > 0) {
        encodeUniformBits(r, m & ((1u << shift_) - 1), shift_);
        m >>= shift_;
    }
    if (m < static_cast<std::uint32_t>(escape_)) [[likely]] {
        magnitudes_->encodeSymbol(r, static_cast<std::int32_t>(m), escape_);
        return;
    }
    r = encodeExcess(r, m);
}

[[gnu::always_inline]] inline std::int32_t LaplaceModel::decodeValue(DecoderRegs& r,
                                                                     std::int32_t down,
                                                                     std::uint32_t* scaled) {
    const std::uint64_t share = nextZeroShare_;
    rescaleCounts();
    // Most values are not 0.
    if (decodeBitAt<1>(r, share) == 0) {
        zeroCount_ += kZeroStep;
        prepareZeroShare();
        *scaled = 0;
        return 0;
    }
    nonZeroCount_ += kZeroStep;
    prepareZeroShare();
    // Signs are as likely as not: counted without a branch.
    std::uint32_t lowBits = 0;
    const auto negative = static_cast<std::uint32_t>(
        shift_ > 0 ? decodeBitThenUniformBits(r, signShare(), shift_, &lowBits)
                   : decodeBitAt(r, signShare()));
    minusCount_ += negative;
    plusCount_ += negative ^ 1u;
    std::uint32_t high = magnitudes_->decodeSymbol(r, escape_);
    if (high == static_cast<std::uint32_t>(escape_)) [[unlikely]] {
        std::uint32_t excess = 0;
        r = decodeExcess(r, &excess);
        high += excess;
    }
    const std::uint32_t v = lowBits + 1 + (high << shift_);
    // v >> down without waiting for v: the high part moves by whole steps.
    *scaled = (high << (shift_ - down)) + ((lowBits + 1) >> down);
    return static_cast<std::int32_t>((v ^ (0u - negative)) + negative);  // -v when negative
}

}  // namespace zolu
