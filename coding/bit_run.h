// coding/bit_run.h: several bits at once through the stream's bit word.
//
// writeBits and readBits move a run of bits with the effect of as many single
// writeBit / readBit calls in the same order: the same words in the stream, the
// same bitWord, bitCount and status afterwards. The arithmetic coder settles or
// takes in all the bits of one renormalisation with one call instead of one call
// per bit.
#pragma once

#include <cstdint>

#include "stream/archive_stream.h"

namespace zolu {

// Writes the low `n` bits of `value`, most significant first. Requires 0 <= n <= 32 and
// value < 2^n (0 writes nothing).
inline void writeBits(ArchiveStream* s, std::uint32_t value, int n) {
    if (n < s->bitCount) {
        s->bitCount -= n;
        // In 64 bits: an empty run into an empty word shifts by 32.
        s->bitWord |= static_cast<std::uint32_t>(std::uint64_t{value} << s->bitCount);
        return;
    }
    // The run completes the word: its first bitCount bits end it, the rest start the next.
    const int rest = n - s->bitCount;
    s->bitWord |= static_cast<std::uint32_t>(std::uint64_t{value} >> rest);
    s->status = putWord(s);
    s->bitWord = 0;
    s->bitCount = 32;
    if (rest > 0) {
        s->bitCount = 32 - rest;
        s->bitWord = value << s->bitCount;
    }
}

// Writes `count` copies of `bit` (0 or 1); any count from 0 up.
inline void writeRepeated(ArchiveStream* s, int bit, std::int64_t count) {
    const std::uint32_t ones = bit != 0 ? 0xFFFFFFFFu : 0u;
    while (count >= 32) {
        writeBits(s, ones, 32);
        count -= 32;
    }
    if (count > 0) {
        const int n = static_cast<int>(count);
        writeBits(s, ones >> (32 - n), n);
    }
}

// Reads `n` bits, the first one read becoming the most significant. Requires 0 <= n <= 32
// (0 reads nothing and gives 0).
inline std::uint32_t readBits(ArchiveStream* s, int n) {
    const int held = s->bitCount + 1;  // bits left in bitWord
    if (n <= held) {
        s->bitCount -= n;
        return static_cast<std::uint32_t>((std::uint64_t{s->bitWord} >> (s->bitCount + 1)) &
                                          ((std::uint64_t{1} << n) - 1));
    }
    const std::uint64_t first = std::uint64_t{s->bitWord} & ((std::uint64_t{1} << held) - 1);
    const int rest = n - held;
    // As readBit does: a failed fetch leaves the old word, whose bits then mean nothing.
    s->status = getWord(s);
    s->bitCount = 31 - rest;
    return static_cast<std::uint32_t>((first << rest) | (std::uint64_t{s->bitWord} >> (32 - rest)));
}

// The next word of the stream after `current`, with the fetch's result in the stream's
// status. As readBit does, a failed fetch keeps the old word, whose bits then mean nothing.
inline std::uint32_t fetchWord(ArchiveStream* s, std::uint32_t current) {
    s->status = getWord(s);
    return s->status < 0 ? current : s->bitWord;
}

}  // namespace zolu
