#include "coding/arith.h"

#include "stream/error.h"

namespace zolu {
namespace arith_detail {
namespace {

constexpr std::array<std::uint64_t, kNarrowTotal> makeReciprocals() {
    std::array<std::uint64_t, kNarrowTotal> table{};
    for (std::uint32_t d = 1; d < kNarrowTotal; ++d) {
        table[d] = (std::uint64_t{1} << kReciprocalShift) / d + 1;
    }
    return table;
}

}  // namespace

constexpr std::array<std::uint64_t, kNarrowTotal> kReciprocals = makeReciprocals();

// The renormalisations one step at a time, for an interval outside the coder's
// invariants (low >= high or high beyond 17 bits), which only a stream no encoder
// wrote can bring about. They keep the behaviour of the step-by-step rule there.
namespace {

enum class Step { kSettledZero, kSettledOne, kUnderflow, kNone };

Step nextStep(std::int32_t low, std::int32_t high) {
    if (high < static_cast<std::int32_t>(kHalf)) return Step::kSettledZero;
    if (low >= static_cast<std::int32_t>(kHalf)) return Step::kSettledOne;
    if (low >= static_cast<std::int32_t>(kQuarter) && high < static_cast<std::int32_t>(kThreeQuarters)) {
        return Step::kUnderflow;
    }
    return Step::kNone;
}

// What a step takes off low, high and code before they double.
std::uint32_t subtrahendOf(Step step) {
    return step == Step::kSettledOne ? kHalf : step == Step::kUnderflow ? kQuarter : 0u;
}

// low and high after a step: both lose the subtrahend and double, high taking a 1 in.
void doubled(Step step, std::int32_t* low, std::int32_t* high) {
    const std::uint32_t sub = subtrahendOf(step);
    *low = static_cast<std::int32_t>(2 * (static_cast<std::uint32_t>(*low) - sub));
    *high = static_cast<std::int32_t>(2 * (static_cast<std::uint32_t>(*high) - sub) + 1);
}

}  // namespace

EncoderRegs encoderRenormaliseBitwise(EncoderRegs r) {
    spill(r);
    ArchiveStream* s = r.stream;
    auto low = static_cast<std::int32_t>(r.low), high = static_cast<std::int32_t>(r.high);
    std::int32_t pending = r.pending;
    for (int i = 0; i < 64; ++i) {
        const Step step = nextStep(low, high);
        if (step == Step::kNone) break;
        if (step == Step::kUnderflow) {
            ++pending;
        } else {
            const int bit = step == Step::kSettledOne ? 1 : 0;
            writeBits(s, static_cast<std::uint32_t>(bit), 1);
            writeRepeated(s, 1 - bit, pending);
            pending = 0;
        }
        doubled(step, &low, &high);
    }
    r.low = static_cast<std::uint32_t>(low);
    r.high = static_cast<std::uint32_t>(high);
    r.pending = pending;
    reload(r);
    return r;
}

DecoderRegs decoderRenormaliseBitwise(DecoderRegs r) {
    auto low = static_cast<std::int32_t>(r.low), high = static_cast<std::int32_t>(r.high);
    std::uint32_t code = r.code;
    for (int i = 0; i < 64; ++i) {
        const Step step = nextStep(low, high);
        if (step == Step::kNone) break;
        // code follows low, kept to the 17 bits it stands for so that nothing overflows.
        code = (2 * (code - subtrahendOf(step)) + takeBits(r, 1)) & kTop;
        doubled(step, &low, &high);
    }
    r.low = static_cast<std::uint32_t>(low);
    r.high = static_cast<std::uint32_t>(high);
    r.code = code;
    return r;
}

}  // namespace arith_detail

int startEncoding(ArithCoder* coder, ArchiveStream* stream) {
    coder->stream = stream;
    coder->low = 0;
    coder->high = static_cast<std::int32_t>(arith_detail::kTop);
    coder->pending = 0;
    coder->mode = 1;
    return 0;
}

int startDecoding(ArithCoder* coder, ArchiveStream* stream) {
    coder->stream = stream;
    coder->low = 0;
    coder->high = static_cast<std::int32_t>(arith_detail::kTop);
    coder->code = 0;
    // Bit by bit: a failing stream stops the start at the bit that failed.
    for (int i = 0; i < arith_detail::kCodeBits; ++i) {
        coder->code = coder->code * 2 + readBit(stream);
        if (stream->status < 0) return stream->status;
    }
    coder->mode = 0;
    return 0;
}

int finishCoding(ArithCoder* coder) {
    ArchiveStream* s = coder->stream;
    if (coder->mode == 1) {
        // One bit at a time: a write failure stops the closing bits where it happened.
        int b = static_cast<std::uint32_t>(coder->low) >= arith_detail::kQuarter ? 1 : 0;
        writeBit(s, b);
        if (s->status < 0) return s->status;
        for (std::int32_t i = 0; i < coder->pending + 1 + 16; ++i) {
            writeBit(s, 1 - b);
            if (s->status < 0) return s->status;
        }
    }
    flush(s);
    return 0;
}

}  // namespace zolu
