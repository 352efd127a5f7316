// What the volume tests write: a container of a byte run, then whole words through the
// bit path, as a compression writes one, and the bytes it must come to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "stream/archive_stream.h"
#include "support/test_support.h"

namespace zolu::volume_testing {

using Bytes = MemoryPlatform::Bytes;

// What a test container holds: a byte run, then whole words through the bit path.
struct Content {
    std::size_t runLength;
    std::size_t words;
};

inline Bytes runBytes(std::size_t n) {
    Bytes run(n);
    for (std::size_t i = 0; i < n; ++i) run[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return run;
}

inline std::uint32_t wordAt(std::size_t i) {
    return static_cast<std::uint32_t>(i) * 0x9E3779B9u ^ 0x5A5AA5A5u;
}

// The byte sequence the container must have: the run, then each word most significant
// byte first.
inline Bytes expectedBytes(const Content& c) {
    Bytes all = runBytes(c.runLength);
    for (std::size_t i = 0; i < c.words; ++i) {
        std::uint32_t w = wordAt(i);
        for (int shift = 24; shift >= 0; shift -= 8) {
            all.push_back(static_cast<std::uint8_t>(w >> shift));
        }
    }
    return all;
}

inline void putWordBits(ArchiveStream* s, std::uint32_t w) {
    for (int bit = 31; bit >= 0; --bit) writeBit(s, static_cast<int>((w >> bit) & 1u));
}

// Writes `c` the way a compression does; returns the first failure or 0.
inline int writeContent(ArchiveStream* s, const std::string& name, const Content& c) {
    int r = create(s, name);
    if (r < 0) return r;
    Bytes run = runBytes(c.runLength);
    r = writeBytes(s, run.data(), static_cast<std::int64_t>(run.size()));
    if (r < 0) return r;
    for (std::size_t i = 0; i < c.words; ++i) {
        putWordBits(s, wordAt(i));
        if (s->status < 0) return s->status;
    }
    r = flush(s);
    if (r < 0) return r;
    return close(s);
}

}  // namespace zolu::volume_testing
