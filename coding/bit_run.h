// coding/bit_run.h: several bits at once through the stream's bit word.
//
// writeBits moves a run of bits with the effect of as many single writeBit calls in
// the same order: the same words in the stream, the same bitWord, bitCount and status
// afterwards. The arithmetic coder writes its settled words through it, and takes the
// words it expands with fetchWord, instead of one call per bit.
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

// The stream's next word, with the fetch's result in its status. As readBit does, a
// failed fetch keeps the old word, whose bits then mean nothing.
inline std::uint32_t fetchWord(ArchiveStream* s) {
    s->status = nextWord(s);
    return s->bitWord;
}

}  // namespace zolu
