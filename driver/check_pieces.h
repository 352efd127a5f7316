// driver/check_pieces.h: the sound of a container expanded in pieces, on workers.
//
// A piece runs from one checkpoint of the compression to the next (the first from the
// start of the sound, the last to its end). A worker takes a piece once the bytes it
// can read are all written, expands it from a copy of them, and hands its blocks back;
// the in-order reader takes the blocks piece after piece through PieceBlocks, as if
// it had expanded them itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "coding/arith.h"
#include "driver/payload.h"
#include "driver/wav_walk.h"

namespace zolu {

struct CheckShared;  // driver/check_shared.h

// The blocks from one checkpoint to the next, expanded by one worker. Its checkpoint is
// shared with the worker that expands it and the one that expands the piece before it,
// which compares its end with it; neither holds on to the segment itself.
struct Segment {
    std::shared_ptr<const CodecCheckpoint> start;  // the first: block 0, a fresh codec
    bool claimed = false;
    bool done = false;
    std::string failure;  // when done: why the piece does not expand as it was coded
    // When done: there was not enough memory to expand it, which says nothing of the
    // container. A flag, as a reason's text may be more than can be had then.
    bool outOfMemory = false;
    std::vector<DecodedBlock> blocks;
    std::vector<DecoderPoint> after;  // the coder after each block, its bits counted from its first
};

// What a worker takes for one piece: its bytes from the word that holds its first bit.
struct PieceJob {
    std::int64_t number = 0;  // of the piece in the sound, the first 0
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<const CodecCheckpoint> start;
    std::shared_ptr<const CodecCheckpoint> next;  // nullptr for the last piece
    std::int64_t endBlock = 0;
    WaveFormat format;
};

// A piece expanded: its blocks and the coder after each, or why it does not expand as
// it was coded.
struct PieceResult {
    std::string failure;
    bool outOfMemory = false;  // see Segment
    std::vector<DecodedBlock> blocks;
    std::vector<DecoderPoint> after;
};

PieceResult expandPiece(const PieceJob& job, const std::string& containerName);

// A worker: takes the first piece that is ready among those the reader will want soon,
// expands it, and hands the blocks over; until the check is over.
void expandPieces(CheckShared& s, const std::string& containerName);

// The sound's blocks for the in-order reader, piece after piece as the workers finish them.
class PieceBlocks : public SoundBlocks {
  public:
    PieceBlocks(CheckShared& shared, std::string containerName)
        : s_(shared), containerName_(std::move(containerName)) {}
    void next(DecodedBlock* out) override;
    ArchiveStream* resume(ArithCoder* coder) override;

  private:
    CheckShared& s_;
    std::string containerName_;
    bool started_ = false;
    bool any_ = false;
    std::size_t index_ = 0;
    DecoderPoint last_;  // the coder after the last block taken
    ArchiveStream stream_;
};

}  // namespace zolu
