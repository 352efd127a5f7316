// What the library's tests share: the WAVs they code, the command's containers of them,
// and the library's calls over std::string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "zolu/zolu.h"

namespace zolu::testing {

struct WavCase {
    const char* name;
    std::string wav;
};

// WAVs of every shape the payload plan tells apart: widths, channels, chunks before and
// after the samples, an odd byte of word data, a data size larger than the file, none.
std::vector<WavCase> wavCases();

// The container `zolu c` writes for `wav`, at ZOLU_EFFORT `effort`.
std::string commandContainer(const std::string& wav, int effort = 0);

// The WAV's samples as the library gives them: bytes less 128, or 16-bit words.
std::vector<std::int32_t> samplesOf(const std::string& wav, std::size_t headerSize,
                                    std::uint64_t count, bool bytes);

// zolu_compress_memory / zolu_expand_memory into a string sized by a first call.
zolu_status compressed(const std::string& wav, std::string* out,
                       const zolu_compress_options* options = nullptr);
zolu_status expanded(const std::string& zol, std::string* out);

// A read callback over a string that hands out pieces of `step` bytes (the last one
// shorter), and fails once `failAt` bytes were handed out when that is not npos.
struct StringSource {
    const std::string* bytes;
    std::size_t step = 1000;
    std::size_t failAt = std::string::npos;
    std::size_t at = 0;
    static std::size_t read(void* user, void* buffer, std::size_t size);
};
// A write callback appending to a string, that takes only part of a write once `failAt`
// bytes are in when that is not npos.
struct StringSink {
    std::string bytes;
    std::size_t failAt = std::string::npos;
    static std::size_t write(void* user, const void* data, std::size_t size);
};

zolu_compress_options compressOptions(unsigned flags, int threads);

}  // namespace zolu::testing
