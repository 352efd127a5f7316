// What the volume tests write: a container of a byte run, then whole words through the
// bit path, as a compression writes one, the bytes it must come to, and its reading back;
// and the notices the changes of volume show.
#pragma once

#include <gtest/gtest.h>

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

// Reads `c` back from `name` and checks every byte and bit.
inline void expectReadsBack(const std::string& name, const Content& c) {
    ArchiveStream s;
    ASSERT_EQ(open(&s, name), 0);
    Bytes run(c.runLength);
    ASSERT_EQ(readBytes(&s, run.data(), static_cast<std::int64_t>(run.size())), 0);
    EXPECT_EQ(run, runBytes(c.runLength));
    for (std::size_t i = 0; i < c.words; ++i) {
        std::uint32_t w = 0;
        for (int bit = 0; bit < 32; ++bit) w = (w << 1) | static_cast<std::uint32_t>(readBit(&s));
        ASSERT_EQ(s.status, 0) << "word " << i;
        ASSERT_EQ(w, wordAt(i)) << "word " << i;
    }
    EXPECT_EQ(atContainerEnd(&s), 1) << "the container goes on after its last word";
    EXPECT_EQ(close(&s), 0);
}

// The notices of a change of volume, as the user is shown them.
inline const std::string kInsertNextDisk = "-> Insert next disk and press a key.\n";
inline const std::string kStartingNextVolume = "-> Starting next volume.\n";

// `text`, `times` times over.
inline std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

}  // namespace zolu::volume_testing
