#include "driver/check_shared.h"

#include <algorithm>
#include <limits>

namespace zolu {
namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

}  // namespace

Segment* CheckShared::piece(std::int64_t number) {
    const std::int64_t i = number - firstPiece;
    if (i < 0 || i >= static_cast<std::int64_t>(segments.size())) return nullptr;
    return &segments[static_cast<std::size_t>(i)];
}

std::int64_t CheckShared::bytesFor(std::size_t i) const {
    return byteOfBit(endPoint(i).steps + kCoderBits) + 8;
}

bool CheckShared::ready(std::size_t i) const {
    return layoutKnown && !soundOver && endKnown(i) && (closed || bytes.written() >= bytesFor(i));
}

std::size_t CheckShared::nextForWorkers() const {
    const std::size_t window = std::min(segments.size(), workers + 1);
    for (std::size_t i = 0; i < window; ++i) {
        if (!segments[i].claimed && ready(i)) return i;
    }
    return segments.size();
}

// The in-order reader while it reads the stream, or a worker whose piece they complete.
// Waking the others for every run of bytes would cost the writer a system call each time
// for nothing.
bool CheckShared::wantsBytesUpTo(std::int64_t before) const {
    if (serialPinned && serialAt >= before) return true;
    const std::size_t window = std::min(segments.size(), workers + 1);
    for (std::size_t i = 0; i < window; ++i) {
        if (!segments[i].claimed && bytesFor(i) > before && ready(i)) return true;
    }
    return false;
}

bool CheckShared::progressPossible() const {
    if (serialPinned && serialAt < bytes.written()) return true;
    return !soundOver && !segments.empty() && (segments.front().claimed || ready(0));
}

// The in-order reader keeps the bytes from its position while it reads the stream; the
// pieces the reader has not taken keep theirs from the first one's start. Until the
// reader has walked the header, where the sound's bits begin is not known, but it lies
// no further back than the bytes the reader's stream has buffered: the header itself,
// however long its chunks, is let go of as it is read.
void CheckShared::trim() {
    std::int64_t keep = serialPinned ? serialAt : kNever;
    if (!soundOver && !segments.empty()) {
        keep = std::min(keep, layoutKnown ? byteOfBit(segments.front().start->coder.steps)
                                          : serialAt - kStreamBufferSize);
    }
    bytes.dropBefore(keep);
}

}  // namespace zolu
