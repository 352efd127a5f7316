#include "coding/arith.h"

#include <limits>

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
// invariants (low >= high or high beyond kCoderBits bits), which only a stream no encoder
// wrote can bring about. They keep the behaviour of the step-by-step rule there.
namespace {

enum class Step { kSettledZero, kSettledOne, kUnderflow, kNone };

Step nextStep(std::int32_t low, std::int32_t high) {
    if (high < static_cast<std::int32_t>(kHalf)) return Step::kSettledZero;
    if (low >= static_cast<std::int32_t>(kHalf)) return Step::kSettledOne;
    if (low >= static_cast<std::int32_t>(kQuarter) &&
        high < static_cast<std::int32_t>(kThreeQuarters)) {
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
    auto low = static_cast<std::int32_t>(r.low);
    auto high = static_cast<std::int32_t>(r.low + r.range - 1);
    std::uint64_t tail = (r.value - r.low) >> 16;
    for (int i = 0; i < 64; ++i) {
        const Step step = nextStep(low, high);
        if (step == Step::kNone) break;
        // tail 2^16 + low doubles, and what the step takes off low goes to the tail.
        tail = 2 * tail + subtrahendOf(step) / kQuarter;
        ++r.tailBits;
        settleFullTail(r.coder, &tail, &r.tailBits);
        doubled(step, &low, &high);
    }
    r.low = static_cast<std::uint32_t>(low);
    r.value = (tail << 16) + r.low;
    r.range = static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low) + 1;
    return r;
}

namespace {

void writeWord(ArchiveStream* s, std::uint32_t word) {
    writeBits(s, word, 32);
}

// The held word and the words of ones after it go out with the carry that has come.
void releaseHeld(ArithCoder* coder, std::uint32_t carry) {
    ArchiveStream* s = coder->stream;
    // A carry with no word held comes only from counts beyond the coder's domain, and is lost.
    if (coder->holding) writeWord(s, coder->heldWord + carry);
    for (; coder->onesWords > 0; --coder->onesWords) writeWord(s, carry != 0 ? 0u : ~0u);
    coder->holding = false;
}

}  // namespace

void settleWord(ArithCoder* coder, std::uint64_t word) {
    const auto carry = static_cast<std::uint32_t>(word >> 32);
    const auto bits = static_cast<std::uint32_t>(word);
    ++coder->settledWords;
    // A carry leaves zeros below it, so a word that takes one is never all ones.
    if (bits == ~0u && carry == 0) {
        ++coder->onesWords;
        return;
    }
    releaseHeld(coder, carry);
    coder->heldWord = bits;
    coder->holding = true;
}

DecoderRegs decoderRenormaliseBitwise(DecoderRegs r) {
    auto low = static_cast<std::int32_t>(r.low),
         high = static_cast<std::int32_t>(r.low + r.range - 1);
    for (int i = 0; i < 64; ++i) {
        const Step step = nextStep(low, high);
        if (step == Step::kNone) break;
        // code and low both go to 2 (v - subtrahend), code with the stream's bit: code - low
        // doubles and takes the bit in, whatever the step.
        shiftPlace(r, 1);
        doubled(step, &low, &high);
    }
    r.low = static_cast<std::uint32_t>(low);
    r.range = static_cast<std::uint32_t>(high - low + 1);
    return r;
}

}  // namespace arith_detail

int startEncoding(ArithCoder* coder, ArchiveStream* stream) {
    coder->stream = stream;
    coder->low = 0;
    coder->high = static_cast<std::int32_t>(arith_detail::kTop);
    coder->mode = 1;
    // value starts as one open bit: the first the stream will get.
    coder->tail = 0;
    coder->tailBits = 1;
    coder->heldWord = 0;
    coder->holding = false;
    coder->onesWords = 0;
    coder->settledWords = 0;
    return 0;
}

CoderPoint coderPoint(const ArithCoder* coder) {
    CoderPoint at;
    // value has one bit more than the steps taken: the open one it started with.
    at.steps = 32 * coder->settledWords + coder->tailBits - 1;
    at.low = static_cast<std::uint32_t>(coder->low);
    at.high = static_cast<std::uint32_t>(coder->high);
    if (coder->tailBits > 0) {
        at.valueBit = static_cast<std::uint32_t>(coder->tail) & 1u;
    } else {
        // The last bit went with a whole word, which still waits for a carry.
        at.valueBit = coder->onesWords > 0 ? 1u : coder->heldWord & 1u;
    }
    return at;
}

// The bits a compression writes are those of value x 2^16 + low, and an expansion's
// code - low is always the stream's next kCoderBits bits less that sum, both taken modulo
// 2^kCoderBits: at the start both are the first kCoderBits bits and 0, and each step doubles both
// sides and brings one more stream bit in. So code follows from the two low bits of the sum.
std::uint32_t codeAt(const CoderPoint& at, std::uint32_t bits) {
    using namespace arith_detail;
    const std::uint32_t sum = (at.valueBit << (kCodeBits - 1)) + at.low;
    return (at.low + ((bits - sum) & kTop)) & kTop;
}

std::uint32_t bitsAt(std::span<const std::uint8_t> bytes, std::int64_t position, int n) {
    std::uint32_t v = 0;
    for (; n > 0; --n, ++position) {
        const auto byte = static_cast<std::size_t>(position / 8);
        const std::uint32_t bit =
            position >= 0 && byte < bytes.size() ? (bytes[byte] >> (7 - position % 8)) & 1u : 0u;
        v = v * 2 + bit;
    }
    return v;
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

int resumeDecoding(ArithCoder* coder, ArchiveStream* stream, const CoderPoint& at) {
    std::uint32_t bits = 0;
    const int skip = static_cast<int>(at.steps & 31);
    for (int i = 0; i < skip + arith_detail::kCodeBits; ++i) {
        bits = bits * 2 + static_cast<std::uint32_t>(readBit(stream));
        if (stream->status < 0) return stream->status;
    }
    coder->stream = stream;
    coder->low = static_cast<std::int32_t>(at.low);
    coder->high = static_cast<std::int32_t>(at.high);
    coder->code = static_cast<std::int32_t>(codeAt(at, bits & arith_detail::kTop));
    coder->mode = 0;
    return 0;
}

DecoderPoint decoderPoint(const ArithCoder* coder, std::int64_t firstBit) {
    const ArchiveStream* s = coder->stream;
    // The stream has moved codedBytes as words; bitCount + 1 of the last one are not taken.
    return {static_cast<std::uint32_t>(coder->low), static_cast<std::uint32_t>(coder->high),
            static_cast<std::uint32_t>(coder->code),
            firstBit + 8 * s->codedBytes - (s->bitCount + 1)};
}

int resumeDecoding(ArithCoder* coder, ArchiveStream* stream, const DecoderPoint& at) {
    for (std::int64_t i = 0; i < at.taken % 32; ++i) readBit(stream);
    if (stream->status < 0) return stream->status;
    coder->stream = stream;
    coder->low = static_cast<std::int32_t>(at.low);
    coder->high = static_cast<std::int32_t>(at.high);
    coder->code = static_cast<std::int32_t>(at.code);
    coder->mode = 0;
    return 0;
}

// The ones that end the value, up to its last 0: in the open bits, else on through the
// words of ones and the held word that wait for a carry. A carry above the open bits has
// already turned them all to zeros.
std::int32_t deferredBits(const ArithCoder* coder) {
    const std::uint64_t open = coder->tail & ((std::uint64_t{1} << coder->tailBits) - 1);
    const int ones = __builtin_ctzll(~open);  // tailBits < 64: ~open is never 0
    if (ones < coder->tailBits) return ones;
    if ((coder->tail >> coder->tailBits) != 0) return coder->tailBits;  // the carry clears the rest
    std::int64_t all = coder->tailBits + 32 * coder->onesWords;
    if (coder->holding) all += __builtin_ctz(~coder->heldWord);
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(all, std::numeric_limits<std::int32_t>::max()));
}

// Renormalisation leaves low < 2^16 <= high. The value's last bit stands for 2^16 of the
// interval's units, so kCoderBits bits after it make x / 2 of them: 2^16 - 1/2 for ones,
// 2^16 for a carry and zeros. Either lies in [low, high + 1) whatever bits follow it; the
// format takes the first while low is below the second quarter.
ClosingBits closingBits(std::uint32_t low) {
    using namespace arith_detail;
    if (low >= kQuarter) return {1, 0};
    return {0, kTop};
}

int finishCoding(ArithCoder* coder) {
    ArchiveStream* s = coder->stream;
    if (coder->mode == 1) {
        const ClosingBits closing = closingBits(static_cast<std::uint32_t>(coder->low));
        std::uint64_t tail =
            ((coder->tail + closing.carry) << arith_detail::kCodeBits) + closing.bits;
        std::int32_t tailBits = coder->tailBits + arith_detail::kCodeBits;
        arith_detail::settleFullTail(coder, &tail, &tailBits);
        const auto carry = static_cast<std::uint32_t>(tail >> tailBits);
        const std::uint64_t rest = tail & ((std::uint64_t{1} << tailBits) - 1);
        arith_detail::releaseHeld(coder, carry);
        if (s->status < 0) return s->status;
        writeBits(s, static_cast<std::uint32_t>(rest), tailBits);
        if (s->status < 0) return s->status;
        coder->tail = 0;
        coder->tailBits = 0;
    }
    flush(s);
    return 0;
}

int closedAsWritten(ArithCoder* coder) {
    ArchiveStream* s = coder->stream;
    const ClosingBits closing = closingBits(static_cast<std::uint32_t>(coder->low));
    const auto last = static_cast<std::uint32_t>(readBit(s));
    if (s->status < 0) return s->status;
    // The bits after the last closing one up to the end of its word: flush's zeros.
    const std::uint64_t rest =
        s->bitCount < 0 ? 0 : s->bitWord & ((std::uint64_t{2} << s->bitCount) - 1);
    s->bitCount = -1;
    const bool closed =
        static_cast<std::uint32_t>(coder->code) == closing.code() && last == closing.lastBit();
    return closed && rest == 0 ? 1 : 0;
}

}  // namespace zolu
