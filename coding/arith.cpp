#include "coding/arith.h"

#include "stream/error.h"

namespace zolu {
namespace {

constexpr std::int32_t kTop = 0x1FFFF;      // the full interval is 0 .. kTop (17 bits)
constexpr std::int32_t kHalf = 0x10000;
constexpr std::int32_t kQuarter = 0x8000;
constexpr std::int32_t kThreeQuarters = kHalf + kQuarter;
constexpr int kCodeBits = 17;

// Where the range check of the symbol division reports itself, by direction.
constexpr int kEncodeCheckLine = 227;
constexpr int kDecodeCheckLine = 247;

inline void writeRepeated(ArchiveStream* s, int bit, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) writeBit(s, bit);
}

// Moves the settled leading bits out and widens the interval again. Works on local
// copies so the loop keeps the interval in registers.
inline void encoderRenormalise(ArithCoder* c) {
    std::int32_t low = c->low, high = c->high, pending = c->pending;
    for (;;) {
        if (high < kHalf) {
            writeBit(c->stream, 0);
            writeRepeated(c->stream, 1, pending);
            pending = 0;
        } else if (low >= kHalf) {
            writeBit(c->stream, 1);
            writeRepeated(c->stream, 0, pending);
            pending = 0;
            low -= kHalf;
            high -= kHalf;
        } else if (low >= kQuarter && high < kThreeQuarters) {
            ++pending;
            low -= kQuarter;
            high -= kQuarter;
        } else {
            break;
        }
        low = 2 * low;
        high = 2 * high + 1;
    }
    c->low = low;
    c->high = high;
    c->pending = pending;
}

inline void decoderRenormalise(ArithCoder* c) {
    std::int32_t low = c->low, high = c->high, code = c->code;
    for (;;) {
        if (high < kHalf) {
            // the top bit is settled at 0: nothing to subtract
        } else if (low >= kHalf) {
            code -= kHalf;
            low -= kHalf;
            high -= kHalf;
        } else if (low >= kQuarter && high < kThreeQuarters) {
            code -= kQuarter;
            low -= kQuarter;
            high -= kQuarter;
        } else {
            break;
        }
        low = 2 * low;
        high = 2 * high + 1;
        // A stream no encoder wrote can push code outside the interval; keep it to the
        // 17 bits it stands for so that nothing overflows.
        code = (2 * code + readBit(c->stream)) & kTop;
    }
    c->low = low;
    c->high = high;
    c->code = code;
}

// Narrows the interval to the symbol's share; identical in both directions.
inline void divide(ArithCoder* c, std::uint32_t cumLow, std::uint32_t freq, std::uint32_t total,
                   int line) {
    if (freq == 0 || cumLow + freq > total || cumLow + freq < cumLow) {
        assertFailed(line, "arith", "Arith coding range error!");
    }
    std::uint64_t range = static_cast<std::uint64_t>(c->high - c->low) + 1;
    auto low = static_cast<std::uint32_t>(c->low);
    auto high = static_cast<std::uint32_t>(c->high);
    auto newHigh = static_cast<std::uint32_t>(low + ((cumLow + freq) * range) / total - 1);
    auto newLow = static_cast<std::uint32_t>(low + (range * cumLow) / total);
    if (newHigh >= high) newHigh = high;
    if (newLow >= newHigh) newLow = newHigh - 1;
    c->low = static_cast<std::int32_t>(newLow);
    c->high = static_cast<std::int32_t>(newHigh);
}

inline std::int32_t splitPoint(const ArithCoder* c, std::uint32_t count0, std::uint32_t count1) {
    std::uint64_t range = static_cast<std::uint64_t>(c->high - c->low) + 1;
    std::uint64_t sum = std::uint64_t{count0} + count1;
    if (sum == 0) sum = 1;  // only a stream no encoder wrote gets here
    auto split = static_cast<std::uint32_t>(static_cast<std::uint32_t>(c->low) +
                                            (range * count0) / sum);
    if (split >= static_cast<std::uint32_t>(c->high)) {
        split = static_cast<std::uint32_t>(c->high) - 1;
    }
    return static_cast<std::int32_t>(split);
}

}  // namespace

int startEncoding(ArithCoder* coder, ArchiveStream* stream) {
    coder->stream = stream;
    coder->low = 0;
    coder->high = kTop;
    coder->pending = 0;
    coder->mode = 1;
    return 0;
}

int startDecoding(ArithCoder* coder, ArchiveStream* stream) {
    coder->stream = stream;
    coder->low = 0;
    coder->high = kTop;
    coder->code = 0;
    for (int i = 0; i < kCodeBits; ++i) {
        coder->code = coder->code * 2 + readBit(stream);
        if (stream->status < 0) return stream->status;
    }
    coder->mode = 0;
    return 0;
}

void encodeSymbol(ArithCoder* coder, std::uint32_t cumLow, std::uint32_t freq,
                  std::uint32_t total) {
    divide(coder, cumLow, freq, total, kEncodeCheckLine);
    encoderRenormalise(coder);
}

std::uint32_t decodeCount(const ArithCoder* coder, std::uint32_t total) {
    std::uint64_t range = static_cast<std::uint64_t>(coder->high - coder->low) + 1;
    std::int64_t offset = static_cast<std::int64_t>(coder->code) - coder->low + 1;
    if (offset <= 0 || total == 0) return 0;
    std::uint64_t count = (static_cast<std::uint64_t>(offset) * total - 1) / range;
    return count < total ? static_cast<std::uint32_t>(count) : total - 1;
}

void removeSymbol(ArithCoder* coder, std::uint32_t cumLow, std::uint32_t freq,
                  std::uint32_t total) {
    divide(coder, cumLow, freq, total, kDecodeCheckLine);
    decoderRenormalise(coder);
}

std::uint32_t decodeUniform(ArithCoder* coder, std::uint32_t n) {
    std::uint32_t v = decodeCount(coder, n);
    removeSymbol(coder, v, 1, n);
    return v;
}

void encodeBit(ArithCoder* coder, int bit, std::uint32_t count0, std::uint32_t count1) {
    std::int32_t split = splitPoint(coder, count0, count1);
    if (bit == 0) {
        coder->high = split - 1;
    } else {
        coder->low = split;
    }
    encoderRenormalise(coder);
}

int decodeBit(ArithCoder* coder, std::uint32_t count0, std::uint32_t count1) {
    std::int32_t split = splitPoint(coder, count0, count1);
    int bit;
    if (static_cast<std::uint32_t>(coder->code) < static_cast<std::uint32_t>(split)) {
        bit = 0;
        coder->high = split - 1;
    } else {
        bit = 1;
        coder->low = split;
    }
    decoderRenormalise(coder);
    return bit;
}

void encodeEvenBit(ArithCoder* coder, int bit) {
    std::int32_t mid = coder->low + ((coder->high - coder->low + 1) >> 1);
    if (bit == 0) {
        coder->high = mid - 1;
    } else {
        coder->low = mid;
    }
    encoderRenormalise(coder);
}

int decodeEvenBit(ArithCoder* coder) {
    std::int32_t mid = coder->low + ((coder->high - coder->low + 1) >> 1);
    int bit;
    if (coder->code < mid) {
        bit = 0;
        coder->high = mid - 1;
    } else {
        bit = 1;
        coder->low = mid;
    }
    decoderRenormalise(coder);
    return bit;
}

int finishCoding(ArithCoder* coder) {
    ArchiveStream* s = coder->stream;
    if (coder->mode == 1) {
        int b = coder->low >= kQuarter ? 1 : 0;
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
