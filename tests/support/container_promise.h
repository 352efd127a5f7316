// What an expanded WAV may be, judged from the container alone: the format has no
// checksum, so a damaged container may expand to garbage, but never to more (or fewer)
// bytes than its own header promises. Header-only, for the tests and the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zolu::testing {

// The restLength field at byte `at` of a container: 32 bits, least significant first,
// each byte's earliest bit in its most significant position.
inline std::uint32_t restLengthField(const std::vector<std::uint8_t>& zol, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 32; ++k) {
        value |= static_cast<std::uint32_t>((zol[at + k / 8] >> (7 - k % 8)) & 1u) << k;
    }
    return value;
}

// Whether `wav` is as long as `zol` promises: its first H bytes are the container's
// verbatim copy behind the four bytes of magic and version, and the rest is exactly as
// long as the restLength field behind that copy says. H is not known to the caller of a
// damaged container, so every H the copy allows is tried.
inline bool keepsItsPromise(const std::vector<std::uint8_t>& zol,
                            const std::vector<std::uint8_t>& wav) {
    constexpr std::size_t kMagicAndVersion = 4;
    std::size_t common = 0;
    while (common < wav.size() && kMagicAndVersion + common < zol.size() &&
           wav[common] == zol[kMagicAndVersion + common]) {
        ++common;
    }
    for (std::size_t h = 0; h <= common && kMagicAndVersion + h + 4 <= zol.size(); ++h) {
        if (wav.size() - h == restLengthField(zol, kMagicAndVersion + h)) return true;
    }
    return false;
}

}  // namespace zolu::testing
