/*
 * Codes bytes one at a time against adaptive counts kept per context, with shared fallback counts
 * for bytes a context has not met. encode and decode take the same steps in the same order: look
 * up the context, rescale it if its total has reached the limit, code whether the byte is new
 * there, code the byte, then count it. A step moved in one must move in the other, or their counts
 * drift apart. init comes before either, and a model keeps to one direction until the next init,
 * because the two directions fill fallbackSeen_ in different forms.
 */
#include "coding/order1.h"

#include <cstring>

namespace zolu {
namespace {

constexpr std::uint16_t kContextFirstLimit = 300;
constexpr std::uint16_t kContextMaxLimit = 1800;
constexpr std::uint16_t kContextFirstStep = 82;
constexpr std::uint16_t kContextMinStep = 55;
constexpr std::uint16_t kContextStepDecay = 3;
constexpr std::uint16_t kFallbackFirstLimit = 600;
constexpr std::uint16_t kFallbackMaxLimit = 1200;
constexpr std::uint16_t kFallbackStep = 20;
constexpr std::int32_t kByteValues = 256;

// Gives 1 for n of 1 or less and leaves a power of two as it is; 1500 becomes 2048. Contexts are
// reduced with a mask of the count less one, which needs a power of two.
std::int32_t roundUpToPowerOfTwo(std::int32_t n) {
    std::int32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

}  // namespace

Order1Model::Order1Model(std::int32_t contexts) : contextCount_(roundUpToPowerOfTwo(contexts)) {}

void Order1Model::init(ArithCoder* c, int m) {
    Compress::init(c, m);
    fallbackTotal_ = 0;
    fallbackEscapes_ = 0;
    fallbackSingles_ = 0;
    fallbackDistinct_ = 0;
    fallbackLimit_ = kFallbackFirstLimit;
    std::memset(fallbackCounts_, 0, sizeof fallbackCounts_);
    std::memset(fallbackSeen_, 0, sizeof fallbackSeen_);
    // The records are left unwritten: a 0 in met_ makes context() set a record up before its first
    // use.
    contexts_ =
        std::make_unique_for_overwrite<Order1Context[]>(static_cast<std::size_t>(contextCount_));
    met_.assign(static_cast<std::size_t>(contextCount_), 0);
}

void Order1Model::finish() {
    contexts_.reset();
    met_ = {};
}

Order1Context& Order1Model::context(std::uint32_t context) {
    const std::uint32_t k = context & static_cast<std::uint32_t>(contextCount_ - 1);
    Order1Context& rec = contexts_[k];
    if (met_[k] == 0) {
        rec = Order1Context{};
        rec.limit = kContextFirstLimit;
        rec.limitStep = kContextFirstStep;
        met_[k] = 1;
    }
    return rec;
}

// Builds 11 bits: the whole last byte, the top two bits of the one before it as bits 8 and 9, and
// bit 6 of the third as bit 10. Preceding bytes 0x41, 0x80, 0x20 give 0x400 + 0x200 + 0x20 =
// 0x620. With fewer than 2048 contexts the mask drops the upper bits.
std::uint32_t Order1Model::positionContext(const std::uint8_t* at) const {
    std::uint32_t ctx = std::uint32_t{at[-1]} | ((std::uint32_t{at[-2]} & 0xC0u) << 2) |
                        ((std::uint32_t{at[-3]} & 0x40u) << 4);
    return ctx & static_cast<std::uint32_t>(contextCount_ - 1);
}

int Order1Model::encode(const std::uint8_t* at) {
    return encode(positionContext(at), *at);
}

int Order1Model::decode(std::uint8_t* at) {
    return decode(positionContext(at), at);
}

// Weighs a byte the fallback has met against one it has not. A total of 10 with 3 singles gives 7
// and 3. When singles is 0 or not below the total, the escapes serve instead: after the first
// byte, 2 * 1 - 1 = 1 against 1. The total stays at or above the escapes through rescaling too, so
// neither weight is zero once a byte has been met.
Order1Model::Weights Order1Model::fallbackWeights() const {
    if (fallbackSingles_ != 0 && fallbackSingles_ < fallbackTotal_) {
        return {static_cast<std::uint32_t>(fallbackTotal_ - fallbackSingles_), fallbackSingles_};
    }
    return {static_cast<std::uint32_t>(2 * fallbackTotal_ - fallbackEscapes_), fallbackEscapes_};
}

// Takes f / 2 from each count, so 5 becomes 3 and 1 stays 1: a byte met here never returns to
// zero, which encode would take for a new byte. The decrease is added as a wrapped 16-bit value
// (65534 for 5) to both tree and total, which keeps the total equal to the sum of the counts.
void Order1Model::contextRescale(Order1Context& rec) {
    FrequencyTree t = treeOf(rec);
    for (std::int32_t s = kByteValues - 1; s >= 0; --s) {
        auto u = static_cast<std::uint32_t>(s);
        std::uint16_t f = t.frequency(u);
        auto d = static_cast<std::uint16_t>(0u - (f / 2u));
        rec.total = static_cast<std::uint16_t>(rec.total + d);
        t.add(u, d);
    }
    // Rounding up keeps at least one escape, since zero means that no flag is coded.
    rec.escapes = static_cast<std::uint16_t>((rec.escapes + 1) >> 1);
    // The limit is tested before the step is added, so it can pass the maximum: steps of 82, 79
    // and so on down to 55 take it from 300 to 985, and further steps of 55 end at 1810.
    if (rec.limit < kContextMaxLimit)
        rec.limit = static_cast<std::uint16_t>(rec.limit + rec.limitStep);
    if (rec.limitStep > kContextMinStep) {
        rec.limitStep = static_cast<std::uint16_t>(rec.limitStep - kContextStepDecay);
    }
}

// Rounds up, so a met byte stays met, and sums the total afresh. A count of 2 becomes 1 without
// entering fallbackSingles_, which is therefore no exact number of ones afterwards.
void Order1Model::fallbackRescale() {
    fallbackEscapes_ = static_cast<std::uint16_t>((fallbackEscapes_ + 1) >> 1);
    fallbackTotal_ = 0;
    for (auto& count : fallbackCounts_) {
        count = static_cast<std::uint16_t>((count + 1) >> 1);
        fallbackTotal_ = static_cast<std::uint16_t>(fallbackTotal_ + count);
    }
    if (fallbackLimit_ < kFallbackMaxLimit) {
        fallbackLimit_ = static_cast<std::uint16_t>(fallbackLimit_ + kFallbackStep);
    }
}

void Order1Model::fallbackUpdate(std::uint8_t byte) {
    // Singles wrap on purpose: going below zero makes the weights use the escapes instead.
    if (fallbackCounts_[byte] == 0) {
        fallbackSingles_ = static_cast<std::uint16_t>(fallbackSingles_ + 1);
    } else if (fallbackCounts_[byte] == 1) {
        fallbackSingles_ = static_cast<std::uint16_t>(fallbackSingles_ - 1);
    }
    fallbackCounts_[byte] = static_cast<std::uint16_t>(fallbackCounts_[byte] + 1);
    fallbackTotal_ = static_cast<std::uint16_t>(fallbackTotal_ + 1);
}

int Order1Model::encode(std::uint32_t context, std::uint8_t byte) {
    Order1Context& rec = this->context(context);
    if (rec.total >= rec.limit) contextRescale(rec);
    FrequencyTree t = treeOf(rec);
    // With all 256 bytes known, the 1 merely says that the byte is known; its real count is read
    // before it is coded.
    std::uint16_t f = rec.distinct == kByteValues ? 1 : t.frequency(byte);
    if (rec.distinct != kByteValues && f != 0 && rec.escapes != 0) {
        encodeBit(coder, 0, rec.total, rec.escapes);
    }
    if (f == 0) {
        if (rec.escapes != 0) encodeBit(coder, 1, rec.total, rec.escapes);
        // Raised only after the flag is coded, as the decoder must weigh the flag before it knows
        // the outcome.
        ++rec.escapes;
        if (fallbackTotal_ >= fallbackLimit_) fallbackRescale();
        if (fallbackDistinct_ < kByteValues && fallbackCounts_[byte] == 0) {
            // New everywhere: uniform among the values never met.
            if (fallbackEscapes_ != 0) {
                Weights w = fallbackWeights();
                encodeBit(coder, 1, w.known, w.fresh);
            }
            ++fallbackEscapes_;
            // fallbackSeen_ is here a list of the met values in order of arrival. The byte is sent
            // as its rank among the unmet: with 10 and 65 met, 70 goes out as 68 of 254.
            std::uint32_t metBelow = 0;
            for (std::int32_t i = 0; i < fallbackDistinct_; ++i)
                metBelow += fallbackSeen_[i] < byte;
            encodeSymbol(coder, byte - metBelow, 1,
                         static_cast<std::uint32_t>(kByteValues - fallbackDistinct_));
            fallbackSeen_[fallbackDistinct_] = byte;
            ++fallbackDistinct_;
        } else {
            if (fallbackDistinct_ < kByteValues) {
                Weights w = fallbackWeights();
                encodeBit(coder, 0, w.known, w.fresh);
            }
            // The fallback's counts, without the bytes this context already knows.
            std::uint32_t lo = 0, tot = 0;
            // If the fallback holds 65 three times, 66 twice and 67 once, and this context knows
            // 65, then 67 is coded with lo 2 and tot 3.
            for (std::int32_t k = 0; k < kByteValues; ++k) {
                if (rec.seen[k] != 0) continue;
                if (k < byte) lo += fallbackCounts_[k];
                tot += fallbackCounts_[k];
            }
            encodeSymbol(coder, lo, fallbackCounts_[byte], tot);
        }
        // Only bytes new to their context reach the fallback, so its counts reflect how many
        // contexts met a byte, not how often it occurred.
        fallbackUpdate(byte);
        rec.seen[byte] = 1;
        ++rec.distinct;
    } else {
        f = t.frequency(byte);
        // The counts below byte end at byte - 1; byte 0 has none, and the subtraction would wrap.
        std::uint32_t lo = byte == 0 ? 0 : t.cumulative(byte - 1u);
        encodeSymbol(coder, lo, f, rec.total);
    }
    rec.total = static_cast<std::uint16_t>(rec.total + 1);
    t.add(byte, 1);
    return 0;
}

int Order1Model::decode(std::uint32_t context, std::uint8_t* out) {
    Order1Context& rec = this->context(context);
    if (rec.total >= rec.limit) contextRescale(rec);
    FrequencyTree t = treeOf(rec);
    // No flag is read from an empty context, where the byte must be new, nor from one that knows
    // all 256, where it cannot be.
    bool fresh = rec.distinct != kByteValues &&
                 (rec.escapes == 0 || decodeBit(coder, rec.total, rec.escapes) == 1);
    std::uint32_t byte;
    if (!fresh) {
        std::uint32_t lo = 0;
        byte = t.find(decodeCount(coder, rec.total), &lo);
        removeSymbol(coder, lo, t.frequency(byte), rec.total);
    } else {
        ++rec.escapes;
        if (fallbackTotal_ >= fallbackLimit_) fallbackRescale();
        bool novel = fallbackDistinct_ != kByteValues;
        if (novel && fallbackEscapes_ != 0) {
            Weights w = fallbackWeights();
            novel = decodeBit(coder, w.known, w.fresh) == 1;
        }
        if (!novel) {
            std::uint32_t tot = 0;
            for (std::int32_t k = 0; k < kByteValues; ++k) {
                if (rec.seen[k] == 0) tot += fallbackCounts_[k];
            }
            std::uint32_t c = decodeCount(coder, tot);
            std::uint32_t lo = 0;
            // A stream no encoder wrote may point past every candidate: take the last one.
            byte = kByteValues - 1;
            for (std::uint32_t k = 0; k < kByteValues; ++k) {
                if (rec.seen[k] != 0) continue;
                // The first candidate whose running sum exceeds c is the byte: with counts 2 and 1
                // left, c = 2 passes the first and takes the second.
                if (lo + fallbackCounts_[k] > c) {
                    byte = k;
                    break;
                }
                lo += fallbackCounts_[k];
            }
            removeSymbol(coder, lo, fallbackCounts_[byte], tot);
        } else {
            ++fallbackEscapes_;
            auto count = static_cast<std::uint32_t>(kByteValues - fallbackDistinct_);
            std::uint32_t v = decodeCount(coder, count);
            std::uint32_t passed = 0;
            byte = 0;
            // Turns the rank back into a value by stepping over met bytes: with 10 and 65 met, v =
            // 68 stops at 70, which has 68 unmet values below it.
            while (byte < kByteValues && (fallbackSeen_[byte] != 0 || passed < v)) {
                passed += fallbackSeen_[byte] == 0;
                ++byte;
            }
            if (byte >= kByteValues) byte = kByteValues - 1;
            removeSymbol(coder, v, 1, count);
            // Here fallbackSeen_ is a flag per byte value, not the list that encode keeps.
            fallbackSeen_[byte] = 1;
            ++fallbackDistinct_;
        }
        fallbackUpdate(static_cast<std::uint8_t>(byte));
        rec.seen[byte] = 1;
        ++rec.distinct;
    }
    rec.total = static_cast<std::uint16_t>(rec.total + 1);
    // For a new byte this takes the count from 0 to 1, which is what makes it known to the context
    // from now on.
    t.add(byte, 1);
    *out = static_cast<std::uint8_t>(byte);
    return 0;
}

}  // namespace zolu
