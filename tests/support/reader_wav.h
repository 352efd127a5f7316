// The WAV a zolu_reader gives, as bytes: its header, its samples as the WAV holds them
// (bytes plus 128, or 16-bit words low byte first) and its tail, read to the end, which
// also checks that the container is whole. Shared by the library's tests and the reader's
// fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zolu/zolu.h"

namespace zolu::testing {

// ZOLU_OK only when the tail was read to its end; ZOLU_ERROR_BUFFER when more than
// `mostValues` samples and tail bytes would be read.
inline zolu_status readerWav(zolu_reader* reader, std::string* wav,
                             std::size_t mostValues = SIZE_MAX) {
    zolu_format format{};
    zolu_status s = zolu_reader_format(reader, &format);
    if (s != ZOLU_OK) return s;
    wav->assign(static_cast<const char*>(zolu_reader_header(reader)), format.header_size);
    std::size_t values = 0;
    std::int32_t samples[1000];
    for (std::size_t n = 1; n > 0; values += n) {
        if (values > mostValues) return ZOLU_ERROR_BUFFER;
        s = zolu_reader_read(reader, samples, 1000, &n);
        if (s != ZOLU_OK) return s;
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint32_t>(samples[i]);
            if (format.bits_per_sample == 8) {
                wav->push_back(static_cast<char>(v + 128));
            } else {
                wav->push_back(static_cast<char>(v & 0xFF));
                wav->push_back(static_cast<char>((v >> 8) & 0xFF));
            }
        }
    }
    char tail[777];
    for (std::size_t n = 1; n > 0; values += n) {
        if (values > mostValues) return ZOLU_ERROR_BUFFER;
        s = zolu_reader_read_tail(reader, tail, sizeof tail, &n);
        if (s != ZOLU_OK) return s;
        wav->append(tail, n);
    }
    return ZOLU_OK;
}

}  // namespace zolu::testing
