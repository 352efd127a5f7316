// driver/container.h: the fixed parts of a container.
//
// A container is: "ZOL", the version character, the WAV bytes up to and including
// the data chunk header verbatim, then words of 32 bits: restLength (least
// significant bit first), the coded payload, and an end word of 32 zero bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/wav_walk.h"
#include "stream/archive_stream.h"
#include "stream/error.h"

namespace zolu {

constexpr char kMagic[3] = {'Z', 'O', 'L'};
// The container version, printed in the banner as v1.01.
constexpr int kVersion = 1;
constexpr char kVersionChar = static_cast<char>('0' + kVersion);
constexpr int kRestLengthBits = 32;

// The container's first bytes: the magic and the version character.
inline int writeContainerStart(ArchiveStream* s) {
    int r = writeBytes(s, kMagic, sizeof kMagic);
    return r < 0 ? r : writeBytes(s, &kVersionChar, 1);
}

// What the first bytes of a would-be container say.
enum class ContainerStart { kContainer, kNotContainer, kOtherVersion };
// Reads them (a failed read is raised); for another version, *versionByte gets its byte.
inline ContainerStart readContainerStart(ArchiveStream* s, std::uint8_t* versionByte) {
    std::uint8_t head[4];
    int r = readBytes(s, head, sizeof head);
    if (r < 0) raiseError(r);
    *versionByte = head[3];
    for (std::size_t k = 0; k < sizeof kMagic; ++k) {
        if (head[k] != static_cast<std::uint8_t>(kMagic[k])) return ContainerStart::kNotContainer;
    }
    if (head[3] != static_cast<std::uint8_t>(kVersionChar)) return ContainerStart::kOtherVersion;
    return ContainerStart::kContainer;
}

// Where the coded words of the container of a WAV whose walk took `header` begin: behind
// the magic, the version and the copy of the WAV header, at restLength's word.
inline std::int64_t wordsStart(const WaveHeader& header) {
    return static_cast<std::int64_t>(sizeof kMagic) + 1 + header.headerBytes;
}

// Whether `rest` bytes after the data chunk header fit the restLength field.
inline bool restLengthFits(std::int64_t rest) {
    return rest >= 0 && rest < (std::int64_t{1} << kRestLengthBits);
}

// restLength goes out least significant bit first: byte k of the field holds bits
// 8k to 8k + 7 in reversed order.
inline void writeRestLength(ArchiveStream* s, std::uint32_t value) {
    for (int k = 0; k < kRestLengthBits; ++k) writeBit(s, static_cast<int>((value >> k) & 1u));
}

inline std::uint32_t readRestLength(ArchiveStream* s) {
    std::uint32_t value = 0;
    for (int k = 0; k < kRestLengthBits; ++k) {
        value |= static_cast<std::uint32_t>(readBit(s)) << k;
    }
    return value;
}

// The header bytes a container carries, walked like the WAV file they came from. A
// container that ends early fails inside the stream, which raises its error.
class ContainerSource : public WalkSource {
  public:
    explicit ContainerSource(ArchiveStream* stream) : stream_(stream) {}
    std::size_t read(std::uint8_t* dest, std::size_t count) override {
        int r = readBytes(stream_, dest, static_cast<std::int64_t>(count));
        if (r < 0) raiseError(r);
        return count;
    }

  private:
    ArchiveStream* stream_;
};

// The end word: 32 zero bits after the payload's last word, and then the container ends.
constexpr int kEndWordBits = 32;

inline void writeEndWord(ArchiveStream* s) {
    for (int k = 0; k < kEndWordBits; ++k) writeBit(s, 0);
}

// Reads the end word: whether all of its bits are 0 (a failed read shows in s->status).
inline bool readEndWord(ArchiveStream* s) {
    int ones = 0;
    for (int k = 0; k < kEndWordBits; ++k) ones += readBit(s);
    return ones == 0;
}

}  // namespace zolu
