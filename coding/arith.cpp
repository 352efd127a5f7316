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
EncoderRegs encoderRenormaliseBitwise(EncoderRegs r) {
    spill(r);
    ArchiveStream* s = r.stream;
    auto low = static_cast<std::int32_t>(r.low), high = static_cast<std::int32_t>(r.high);
    std::int32_t pending = r.pending;
    const auto half = static_cast<std::int32_t>(kHalf);
    const auto quarter = static_cast<std::int32_t>(kQuarter);
    const auto threeQuarters = static_cast<std::int32_t>(kThreeQuarters);
    for (int step = 0; step < 64; ++step) {
        if (high < half) {
            writeBits(s, 0, 1);
            writeRepeated(s, 1, pending);
            pending = 0;
        } else if (low >= half) {
            writeBits(s, 1, 1);
            writeRepeated(s, 0, pending);
            pending = 0;
            low -= half;
            high -= half;
        } else if (low >= quarter && high < threeQuarters) {
            ++pending;
            low -= quarter;
            high -= quarter;
        } else {
            break;
        }
        low = static_cast<std::int32_t>(2 * static_cast<std::uint32_t>(low));
        high = static_cast<std::int32_t>(2 * static_cast<std::uint32_t>(high) + 1);
    }
    r.low = static_cast<std::uint32_t>(low);
    r.high = static_cast<std::uint32_t>(high);
    r.pending = pending;
    reload(r);
    return r;
}

DecoderRegs decoderRenormaliseBitwise(DecoderRegs r) {
    auto low = static_cast<std::int32_t>(r.low), high = static_cast<std::int32_t>(r.high),
         code = static_cast<std::int32_t>(r.code);
    const auto half = static_cast<std::int32_t>(kHalf);
    const auto quarter = static_cast<std::int32_t>(kQuarter);
    const auto threeQuarters = static_cast<std::int32_t>(kThreeQuarters);
    for (int step = 0; step < 64; ++step) {
        if (high < half) {
            // the top bit is settled at 0: nothing to subtract
        } else if (low >= half) {
            code -= half;
            low -= half;
            high -= half;
        } else if (low >= quarter && high < threeQuarters) {
            code -= quarter;
            low -= quarter;
            high -= quarter;
        } else {
            break;
        }
        low = static_cast<std::int32_t>(2 * static_cast<std::uint32_t>(low));
        high = static_cast<std::int32_t>(2 * static_cast<std::uint32_t>(high) + 1);
        // Keep code to the 17 bits it stands for so that nothing overflows.
        code = static_cast<std::int32_t>((2 * static_cast<std::uint32_t>(code) + takeBits(r, 1)) & kTop);
    }
    r.low = static_cast<std::uint32_t>(low);
    r.high = static_cast<std::uint32_t>(high);
    r.code = static_cast<std::uint32_t>(code);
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
