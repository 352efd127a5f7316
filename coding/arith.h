// coding/arith.h: the 17-bit arithmetic coder under every model.
//
// READ ME FIRST: the coder keeps no statistics. Expansion must repeat the calls
// and counts that compression made, in the same order. A symbol is expanded as
// decodeCount, a search of the caller's own tables for the symbol that owns
// that count, then removeSymbol with that symbol's cumLow, freq and total. A
// value v in [0, n) is coded uniformly as encodeSymbol(coder, v, 1, n).
//
// The interval [low, high] is inclusive at both ends and always at least
// 0x8002 wide between operations, so every model total up to 16385 gives each
// symbol at least two code values.
//
// Compression keeps no count of deferred bits to write out one by one. The bits a
// compressor writes are those of one number, value x 2^16 + low, which only grows as
// the interval narrows: value holds every bit settled so far followed by the deferred
// ones (a 0 and then deferredBits 1s, still open to one carry). Each step of a
// renormalisation doubles that sum, so n steps shift value left by n and add the n + 1
// bits of low that cross bit 16; a settled 1 is such a carry. The closing bits add
// the last few. Words leave once no carry can reach them: a word of all ones waits
// with the word before it until a word that is not follows. So between the start and
// the finish, the stream holds fewer of the coder's bits than the step-by-step rule
// would have written; finishCoding writes the same bits in all.
#pragma once

#include <cstdint>
#include <span>

#include "stream/archive_stream.h"

namespace zolu {

// The coder's width: the interval and the code are this many bits, and an expanding
// coder holds this many stream bits beyond those its renormalisations have taken.
constexpr int kCoderBits = 17;
// The width of the whole interval: between decisions high - low + 1 is at most this.
constexpr std::uint32_t kFullRange = std::uint32_t{1} << kCoderBits;
// Counts that sum below this can have their decisions split by a share worked out ahead
// (decisionShare), and symbol totals below it divide exactly in 32-bit products.
constexpr std::uint32_t kShareableTotal = std::uint32_t{1} << (32 - kCoderBits);

struct ArithCoder {
    std::int32_t code = 0;  // expansion: the kCoderBits stream bits aligned with [low, high]
    std::int32_t low = 0;   // the interval, inclusive at both ends
    std::int32_t high = 0;
    std::int32_t mode = 0;            // 1 after startEncoding, 0 after startDecoding
    ArchiveStream* stream = nullptr;  // not owned

    // Compression: the bits of the value not yet written, see above.
    std::uint64_t tail = 0;         // the last tailBits bits of the value, a carry above them
    std::int32_t tailBits = 0;      // 0 .. 31 between operations
    std::uint32_t heldWord = 0;     // the last full word, waiting for a carry
    bool holding = false;           // heldWord holds a word
    std::int64_t onesWords = 0;     // words of all ones after heldWord, waiting with it
    std::int64_t settledWords = 0;  // words of the value passed on since the start
};

// Where a compression stands between two decisions, as much as an expansion needs to
// take over there: the steps of renormalisation so far (the expanding coder has then
// taken kCoderBits more bits than that), the interval, and the last bit of value as it stands.
struct CoderPoint {
    std::int64_t steps = 0;
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::uint32_t valueBit = 0;
};

// Where an expansion stands between two decisions: its interval and code, and the stream
// bits it has taken, counted from a bit the caller names (see decoderPoint). Enough for
// another expansion to go on from there, given the stream's bits from that point on.
struct DecoderPoint {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::uint32_t code = 0;
    std::int64_t taken = 0;
    bool operator==(const DecoderPoint&) const = default;
};

// The expanding coder's state with the stream's bit position, as local values that stay
// in registers through a run of decisions. Take it with loadDecoder, make the run's
// decisions with it, and put it back with storeDecoder before anything else touches the
// coder or the stream's bits.
struct DecoderRegs {
    std::uint32_t low;
    std::int32_t held;  // the stream's bits not yet taken: its bitCount + 1
    // The code's place in the interval, code - low modulo 2^kCoderBits, in the top kCoderBits
    // bits; below it, from bit 46 down, the held bits, then zeros. A step of renormalisation
    // doubles the place and takes in the stream's next bit: one shift of the whole word.
    std::uint64_t place;
    std::uint32_t range;  // high - low + 1
    ArchiveStream* stream;
};

// The code's offset in the interval, code - low (below range for a stream a compression
// wrote): what decodeCount scales, for a model that searches its counts on it directly.
inline std::uint32_t placeOf(const DecoderRegs& r);

// The same for the compressing coder: the interval as its low end and width (a step of
// renormalisation doubles the width, whatever it takes off the ends), and the value's
// open bits with low added in below them.
struct EncoderRegs {
    std::uint32_t low;
    std::uint32_t range;  // high - low + 1
    // The coder's tail times 2^16 plus low. Every step of renormalisation doubles it,
    // whatever the step takes off low (which goes to the tail), so a renormalisation is
    // one shift of it, and low after it is its lowest 16 bits.
    std::uint64_t value;
    std::int32_t tailBits;
    ArithCoder* coder;
};

// Prepares to compress into `stream`. Always returns 0.
int startEncoding(ArithCoder* coder, ArchiveStream* stream);
// Prepares to expand from `stream` by reading the first kCoderBits bits. Returns 0, or the
// stream's negative status (mode is then left as it was).
int startDecoding(ArithCoder* coder, ArchiveStream* stream);

// Codes the symbol owning counts [cumLow, cumLow + freq) of total.
// Requires 1 <= freq, cumLow + freq <= total <= 16385; freq 0 or cumLow + freq > total
// is a fatal assertion.
inline void encodeSymbol(ArithCoder* coder, std::uint32_t cumLow, std::uint32_t freq,
                         std::uint32_t total);
// The count in [0, total) at which the next symbol lies; changes nothing. On a stream no
// encoder wrote the result may reach total: callers clamp before looking it up.
inline std::uint32_t decodeCount(const ArithCoder* coder, std::uint32_t total);
// Consumes the symbol that owns [cumLow, cumLow + freq) of total, as found by the caller.
inline void removeSymbol(ArithCoder* coder, std::uint32_t cumLow, std::uint32_t freq,
                         std::uint32_t total);

// A decision where 0 has weight count0 and any other bit means 1 with weight count1.
// Requires 1 <= count0 <= 32767, 1 <= count1, count0 + count1 <= 32770.
inline void encodeBit(ArithCoder* coder, int bit, std::uint32_t count0, std::uint32_t count1);
inline int decodeBit(ArithCoder* coder, std::uint32_t count0, std::uint32_t count1);
// The share of decision 0 for counts with 1 <= count0, 1 <= count1 and
// count0 + count1 < kShareableTotal, as encodeBitAt and decodeBitAt take it (see
// coding/arith_encode_inline.h and coding/arith_decode_inline.h): with it they decide as
// encodeBit and decodeBit do with those counts, and a model can work it out when its
// counts change, before the interval is known. Outside that domain the share means
// nothing (the decision is wrong, nothing else).
inline std::uint64_t decisionShare(std::uint32_t count0, std::uint32_t count1);
// A decision with equal weights.
inline void encodeEvenBit(ArithCoder* coder, int bit);
inline int decodeEvenBit(ArithCoder* coder);

// Compression: where the coder stands now.
CoderPoint coderPoint(const ArithCoder* coder);
// Expansion from the middle of a stream: the expanding coder's code at a point a
// compression reported, from the kCoderBits stream bits that begin there. In [low, high] for a
// stream the compression wrote.
std::uint32_t codeAt(const CoderPoint& at, std::uint32_t bits);
// The n (<= 32) bits of `bytes` from bit number `position` on (counted from the top bit of
// the first byte), as a number; bits beyond the end count as 0. With codeAt: the code at
// a point, from the stream's bytes.
std::uint32_t bitsAt(std::span<const std::uint8_t> bytes, std::int64_t position, int n);
// Expansion from the middle of a stream: `stream` is about to read the word that holds
// the coder's bit number at.steps (counted from its first); the coder takes over where
// the compression stood at `at`. Returns 0, or the stream's negative status.
int resumeDecoding(ArithCoder* coder, ArchiveStream* stream, const CoderPoint& at);

// Expansion: where the coder stands now. `firstBit` is the number given to the first bit
// of its stream (its words are counted from there): taken is firstBit plus the bits the
// coder has taken from the stream since it was opened.
DecoderPoint decoderPoint(const ArithCoder* coder, std::int64_t firstBit = 0);
// Expansion from the middle of a stream, where another expansion stood at `at`: `stream`
// is about to read the word that holds bit number at.taken (counted as `at` counts).
// Returns 0, or the stream's negative status.
int resumeDecoding(ArithCoder* coder, ArchiveStream* stream, const DecoderPoint& at);

// Compression: the deferred (underflow) bits of the step-by-step rule as the coder stands:
// the ones that end the value, which a carry would turn to zeros. Worked out on each call,
// for tests and diagnostics: the coder itself never needs the count.
std::int32_t deferredBits(const ArithCoder* coder);

// How a compression closes its stream, from its last interval alone, so that an expansion
// that made the same decisions knows it as well: the number the stream then holds, the
// value with `carry` added at its last bit (a carry runs on through the ones before it)
// followed by the kCoderBits `bits`, lies in that interval whatever follows it.
struct ClosingBits {
    std::uint32_t carry = 0;  // 0 or 1
    std::uint32_t bits = 0;   // below kFullRange
    // The code an expansion that made the same decisions then holds. It has taken every
    // closing bit but the last, and its code less low is the stream's kCoderBits bits from
    // the value's last bit on, less that bit and low (see codeAt): what remains is the carry
    // and the closing bits before the last.
    std::uint32_t code() const { return (carry << (kCoderBits - 1)) + (bits >> 1); }
    // The last closing bit, the one that expansion has not taken.
    std::uint32_t lastBit() const { return bits & 1u; }
};
// The closing bits for a last interval that starts at `low` (low < 2^16 <= high, and not
// both in the middle half, as renormalisation leaves it): below the second quarter the
// value followed by kCoderBits ones, from there on value + 1 followed by as many zeros.
ClosingBits closingBits(std::uint32_t low);

// Compression: writes the closing bits, then flushes the stream (zeros to the end of the
// word). Expansion: only flushes the stream. Returns 0, or the stream's negative status.
int finishCoding(ArithCoder* coder);

// Expansion, after the last decision, in place of finishCoding: whether the stream ends as
// finishCoding ends it after the same decisions: the code is the closing bits', the last
// closing bit comes next and zeros fill its word. Takes that word, so that the stream then
// stands at the word after it. Returns 1 when the stream ends so, 0 when it does not, or
// the stream's negative status.
int closedAsWritten(ArithCoder* coder);

// Uniform value helpers: v in [0, n).
inline void encodeUniform(ArithCoder* coder, std::uint32_t v, std::uint32_t n) {
    encodeSymbol(coder, v, 1, n);
}
inline std::uint32_t decodeUniform(ArithCoder* coder, std::uint32_t n);

// The same for n = 2^bits (0 <= bits <= 14): the interval division becomes a shift,
// with the same results as encodeUniform / decodeUniform with that n.
inline void encodeUniformBits(ArithCoder* coder, std::uint32_t v, int bits);
inline std::uint32_t decodeUniformBits(ArithCoder* coder, int bits);

}  // namespace zolu

// The inline operations, each file building on the ones before it.
// clang-format off
#include "coding/arith_inline.h"         // IWYU pragma: export
#include "coding/arith_encode_inline.h"  // IWYU pragma: export
#include "coding/arith_decide_inline.h"  // IWYU pragma: export
#include "coding/arith_decode_inline.h"  // IWYU pragma: export
// clang-format on
