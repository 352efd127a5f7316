#include "driver/wav_walk.h"

#include <algorithm>
#include <cstring>

namespace zolu {
namespace {

constexpr std::size_t kRiffHeaderSize = 12;
constexpr std::size_t kChunkHeaderSize = 8;
// One chunk header and up to this much of its body are held at a time; longer
// bodies pass through in pieces.
constexpr std::size_t kHeaderBufferSize = 1000;
constexpr std::size_t kBodyPiece = kHeaderBufferSize - kChunkHeaderSize;
// The pad-byte test looks at the four bytes after a body and the four after those
// shifted by one: five bytes in all.
constexpr std::size_t kLookAhead = 5;

std::uint32_t le16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}
std::uint32_t le32(const std::uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}

// A chunk identifier is four printable ASCII characters.
bool isChunkId(const std::uint8_t* p) {
    return std::all_of(p, p + 4, [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

// The format fields a `fmt ` body holds; a short body leaves the fields it does not
// reach at their defaults.
WaveFormat formatFrom(const std::uint8_t* body, std::size_t size) {
    WaveFormat f;
    if (size >= 4) f.channels = static_cast<std::uint16_t>(le16(body + 2));
    if (size >= 8) f.sampleRate = static_cast<std::int32_t>(le32(body + 4));
    if (size >= 16) f.bitsPerSample = static_cast<std::uint16_t>(le16(body + 14));
    return f;
}

// Takes bytes from the source, passing them on, with a few bytes of look-ahead
// that are passed on only once they are taken.
class Walker {
  public:
    Walker(WalkSource& source, WalkSink* sink) : source_(source), sink_(sink) {}

    // Takes `count` bytes into `dest` and passes them on. false when the input ends first.
    bool take(std::uint8_t* dest, std::size_t count) {
        std::size_t got = std::min(count, aheadLen_);
        std::memcpy(dest, ahead_, got);
        std::memmove(ahead_, ahead_ + got, aheadLen_ - got);
        aheadLen_ -= got;
        if (got < count) got += source_.read(dest + got, count - got);
        if (sink_ != nullptr && got > 0) sink_->write(dest, got);
        taken_ += static_cast<std::int64_t>(got);
        return got == count;
    }

    // The next `count` (at most kLookAhead) bytes without taking them; returns how
    // many the input still holds.
    std::size_t peek(std::size_t count) {
        if (aheadLen_ < count) aheadLen_ += source_.read(ahead_ + aheadLen_, count - aheadLen_);
        return std::min(count, aheadLen_);
    }
    const std::uint8_t* ahead() const { return ahead_; }
    std::int64_t taken() const { return taken_; }

  private:
    WalkSource& source_;
    WalkSink* sink_;
    std::uint8_t ahead_[kLookAhead] = {};
    std::size_t aheadLen_ = 0;
    std::int64_t taken_ = 0;
};

// Takes a chunk body of `size` bytes into `buffer` piece by piece; the first piece
// stays in `buffer`. false when the input ends first.
bool takeBody(Walker& walker, std::uint8_t* buffer, std::uint32_t size) {
    std::uint32_t left = size;
    bool first = true;
    std::uint8_t scratch[kBodyPiece];
    while (left > 0) {
        std::size_t piece = std::min<std::size_t>(left, kBodyPiece);
        if (!walker.take(first ? buffer : scratch, piece)) return false;
        left -= static_cast<std::uint32_t>(piece);
        first = false;
    }
    return true;
}

// After a body of odd size the writer may have added the pad byte that RIFF asks
// for, or not. A pad byte is 0, which starts no identifier, and an identifier follows
// it; a byte that starts one is the next header's first. Looking one byte further
// first would misread a file without pad bytes whenever the next chunk's size has a
// printable low byte ("data" then "ata" and that byte), and the walk of the file as it
// is must win. Whether the rules part here is noted in *otherWalks.
bool takePadByte(Walker& walker, PadRule pads, bool* otherWalks) {
    if (walker.peek(kLookAhead) < kLookAhead) return false;
    const std::uint8_t* next = walker.ahead();
    const bool loose = !isChunkId(next) && isChunkId(next + 1);
    if (!loose) return false;
    *otherWalks = true;
    const bool take = pads == PadRule::kLoose || (pads == PadRule::kZeroPad && next[0] == 0);
    if (!take) return false;
    std::uint8_t pad;
    return walker.take(&pad, 1);
}

}  // namespace

WalkEnd walkChunks(WalkSource& source, WalkSink* sink, WaveHeader* header, PadRule pads) {
    *header = WaveHeader{};
    Walker walker(source, sink);
    std::uint8_t buffer[kHeaderBufferSize];

    // Nothing is passed on from a file that is no WAV file at all.
    if (walker.peek(4) < 4 || std::memcmp(walker.ahead(), "RIFF", 4) != 0) {
        return WalkEnd::kNotRiff;
    }
    if (!walker.take(buffer, kRiffHeaderSize)) return WalkEnd::kTruncated;
    header->riffSize = le32(buffer + 4);

    for (;;) {
        if (!walker.take(buffer, kChunkHeaderSize)) return WalkEnd::kTruncated;
        std::uint32_t size = le32(buffer + 4);
        if (std::memcmp(buffer, "data", 4) == 0) {
            header->dataSize = size;
            header->headerBytes = walker.taken();
            return WalkEnd::kData;
        }
        std::uint8_t* body = buffer + kChunkHeaderSize;
        if (!takeBody(walker, body, size)) return WalkEnd::kTruncated;
        if (std::memcmp(buffer, "fmt ", 4) == 0) {
            // A later fmt chunk overrides an earlier one.
            header->format = formatFrom(body, std::min<std::size_t>(size, kBodyPiece));
        }
        if (size % 2 == 1) takePadByte(walker, pads, &header->otherWalks);
    }
}

}  // namespace zolu
