// driver/check_shared.h: what the threads of a container check share.
//
// The writer (the compression's thread) adds bytes and checkpoints; the in-order reader
// walks the container and takes the sound's blocks; the workers expand pieces. All of
// it under one mutex, with one condition that every change is announced on. Each part
// keeps the bytes it still has to read, and the writer waits while too many are kept
// and some part can still go on and let go of some.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "coding/arith.h"
#include "driver/check_bytes.h"
#include "driver/check_pieces.h"
#include "driver/verify.h"
#include "driver/wav_walk.h"

namespace zolu {

// Thrown by the check's readers: the container does not give the original back.
struct Mismatch {
    std::string what;
};

struct CheckShared {
    explicit CheckShared(const CheckBounds& limits) : bounds(limits) {}

    std::mutex mutex;
    std::condition_variable changed;
    const CheckBounds bounds;
    std::int64_t waits = 0;  // of the writer, for the check to let go of something

    // The container bytes still wanted.
    KeptBytes bytes;
    bool closed = false;     // the writer is done
    bool abandoned = false;  // the check is over: drop whatever comes

    // The reader that walks the container in order; it keeps the bytes from its position.
    std::int64_t serialAt = 0;
    bool serialPinned = true;

    // The sound, in pieces: where the coder's bits begin and the format, once the reader
    // has walked the header; the pieces not yet taken by the reader.
    bool layoutKnown = false;
    std::int64_t payloadStart = 0;
    WaveFormat format;
    // Pieces are added at the back as the compression hands over checkpoints, and only
    // the reader takes them off the front, each once it is done and its blocks are taken.
    std::deque<Segment> segments;
    std::int64_t firstPiece = 0;  // the number of segments.front() in the sound
    std::size_t workers = 0;
    std::int64_t totalBlocks = -1;  // known once the compression has coded its last block
    CoderPoint end;
    bool soundOver = false;  // the reader has all the blocks it wants

    // All below with the mutex held.
    std::int64_t byteOfBit(std::int64_t bit) const { return payloadStart + 4 * (bit / 32); }
    bool endKnown(std::size_t i) const { return i + 1 < segments.size() || totalBlocks >= 0; }
    const CoderPoint& endPoint(std::size_t i) const {
        return i + 1 < segments.size() ? segments[i + 1].start->coder : end;
    }
    std::int64_t endBlock(std::size_t i) const {
        return i + 1 < segments.size() ? segments[i + 1].start->block : totalBlocks;
    }
    // The piece of that number, nullptr once the reader has let go of it.
    Segment* piece(std::int64_t number);
    // One past the last byte the expansion of piece i can read: the word that holds its
    // last bit, and one more.
    std::int64_t bytesFor(std::size_t i) const;
    // Piece i can be expanded: where it ends is known and its bytes are all written.
    bool ready(std::size_t i) const;
    // Of the pieces the workers may take now (those the reader wants soon), the first
    // that nobody has taken and that is ready; segments.size() when there is none.
    std::size_t nextForWorkers() const;
    // Bytes from `before` up to the last written let a reader go on that waits for them.
    bool wantsBytesUpTo(std::int64_t before) const;
    // Some part of the check can go on without more bytes, and so will let go of some.
    bool progressPossible() const;
    // The writer is to wait before it adds bytes or checkpoints, unless the check is over
    // or no part of it can go on without them.
    bool bytesFull() const { return bytes.held() > bounds.keptBytes; }
    bool checkpointsFull() const {
        return segments.size() >= workers + bounds.spareCheckpoints + 1;
    }
    // Lets go of the bytes no part of the check will read again.
    void trim();
};

}  // namespace zolu
