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

    int init(ArithCoder* coder, int mode) override;
    int finish() override;
    // A value whose high part reaches maxHighPart() is a fatal assertion.
    int encode(std::int32_t value) override;
    int decode(std::int32_t* value) override;

    // True when encode(value) can code it: the magnitude is in range for this shift.
    bool codable(std::int32_t value) const;
    std::int32_t shift() const { return shift_; }
    std::int32_t escape() const { return escape_; }

private:
    void rescaleCounts();
    std::uint32_t largeTotal() const;

    std::int32_t escape_;
    std::int32_t shift_;
    std::uint32_t zeroCount_ = 0;
    std::uint32_t nonZeroCount_ = 0;
    std::uint32_t plusCount_ = 0;
    std::uint32_t minusCount_ = 0;
    std::unique_ptr<Order0Model> magnitudes_;
};

}  // namespace zolu
