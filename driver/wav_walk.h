// driver/wav_walk.h: the RIFF chunk walk shared by both commands.
//
// READ ME FIRST: the walk takes the WAV header, every chunk before `data` and the
// `data` chunk header, passing each byte on unchanged; only the sample data and
// what follows it are left for the payload step. Compression walks the WAV file
// into the container, expansion walks the container's copy into the new WAV file.
// Both must take the same bytes, so every decision of the walk depends only on
// bytes that it takes itself or that the next chunk header holds, all of which the
// container carries verbatim.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zolu {

struct WaveFormat {
    std::uint16_t channels = 1;
    std::int32_t sampleRate = 22050;
    std::uint16_t bitsPerSample = 16;
};

// Whether the codec can code the format: it keeps the state of at most two channels.
inline bool codableFormat(const WaveFormat& format) {
    return format.channels == 1 || format.channels == 2;
}

// What the walk learnt about the WAV file.
struct WaveHeader {
    WaveFormat format;
    std::int64_t headerBytes = 0;  // bytes taken: RIFF header, chunks before data, data header
    std::uint32_t dataSize = 0;    // the size field of the data chunk
    std::uint32_t riffSize = 0;    // the size field of the RIFF header
    // Whether another pad rule would have walked these bytes otherwise: some body of odd
    // size was followed by a byte that one of the rules takes as a pad byte.
    bool otherWalks = false;
};

// What the walk makes of the byte after a chunk body of odd size. RIFF asks for a pad
// byte there; the program this format comes from walked the sizes as they stand, and an
// earlier zolu took any byte that no identifier starts with when one follows it. All
// three have written containers, and each container's header is walked again as it was
// written, so an expansion may have to try them in turn.
enum class PadRule {
    kZeroPad,  // a 0 byte followed by an identifier is a pad byte: what compression writes
    kLiteral,  // no pad bytes
    kLoose,    // any byte that starts no identifier, followed by one
};

// Where the walk takes its bytes from.
class WalkSource {
  public:
    virtual ~WalkSource() = default;
    // Up to `count` bytes into `dest`; fewer only at the end of the input.
    virtual std::size_t read(std::uint8_t* dest, std::size_t count) = 0;
};

// Where the walk passes them on.
class WalkSink {
  public:
    virtual ~WalkSink() = default;
    virtual void write(const std::uint8_t* data, std::size_t count) = 0;
};

enum class WalkEnd {
    kData,       // the data chunk header was taken; `header` is complete
    kNotRiff,    // the first four bytes are not "RIFF"
    kTruncated,  // the input ended before the data chunk header was complete
};

// Walks `source` up to and including the data chunk header, passing every byte
// taken to `sink` (which may be null, for a look at the input only).
WalkEnd walkChunks(WalkSource& source, WalkSink* sink, WaveHeader* header,
                   PadRule pads = PadRule::kZeroPad);

}  // namespace zolu
