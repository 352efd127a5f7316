// audio/encoder.h: compression of the sound, block after block.
//
// Samples come interleaved; each channel's framer (audio/framer.h) ends its blocks.
// A block that ends goes to the planning pool (audio/ahead.h) with a copy of its
// samples, and is written by the block coder once every block before it in stream
// order is written. Plans are pure functions of the samples, so the stream is the same
// whatever the number of planning threads.
//
// At effort 1 and above the framers stand aside: each channel's samples are gathered in
// runs, the runs are cut into blocks on the pool as well (audio/boundaries.h), and the
// blocks of a run go to planning in the order of their ends, channel 0 first on a tie,
// as the framers would have ended them: so expansion, which takes the blocks in stream
// order, never holds more than its room of one channel while it waits for the other.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "audio/ahead.h"
#include "audio/block_coder.h"
#include "audio/framer.h"
#include "audio/plan.h"
#include "audio/sound.h"

namespace zolu {

class SoundEncoder {
  public:
    SoundEncoder(ArithCoder* coder, std::int32_t bits, std::int32_t channels, std::int32_t capacity,
                 std::int32_t planners, const BlockOptions& options,
                 const std::function<void(const BlockTrace&)>* trace);
    ~SoundEncoder();
    SoundEncoder(const SoundEncoder&) = delete;
    SoundEncoder& operator=(const SoundEncoder&) = delete;

    void encode(std::int32_t x);
    void encode(const std::int32_t* in, std::int32_t n);
    // Codes the samples still held, the last block of each channel padded.
    void flush();
    void setCheckpoints(CheckpointSink* sink) { checkpoints_ = sink; }

  private:
    // A block whose plan may still be worked out on another thread.
    struct PendingBlock {
        std::int32_t channel = 0;
        std::int32_t length = 0;
        std::int32_t dcOffset = 0;
        std::vector<std::int32_t> samples;  // kHistory samples before the block, then the block
        BlockPlan plan;
        std::shared_ptr<AheadPool::Task> task;
        ChannelState after;  // the channel as expansion leaves it after this block
    };

    // A run of every channel's samples, cut into blocks ahead.
    struct Run {
        std::vector<std::int32_t> samples[2];       // kHistory samples before the run, then the run
        std::vector<std::int32_t> lengths[2];       // of its blocks, in order
        std::shared_ptr<AheadPool::Task> tasks[2];  // one per channel
    };

    void endBlockIfDue(std::int32_t c);
    // The block x[0 .. length-1] of channel c, x[-kHistory .. -1] before it.
    void submit(std::int32_t c, const std::int32_t* x, std::int32_t length);
    void gather(std::int32_t x);
    // The samples gathered so far as a run; at the end of the sound, with each channel's
    // last block padded as the framer pads it.
    void startRun(bool last);
    void cutOldestRun();
    void writeOldest();
    void emitCheckpoint();

    ArithCoder* coder_;
    std::int32_t bits_;
    std::int32_t channels_;
    BlockOptions options_;
    std::int32_t capacity_;
    const std::function<void(const BlockTrace&)>* trace_;
    BlockTrace record_;
    BlockCoder blocks_;
    BlockFramer framers_[2];
    ChannelLevels levels_[2];
    std::int32_t currentChannel_ = 0;

    // Checkpoints: each channel as expansion holds it after the last block written.
    CheckpointSink* checkpoints_ = nullptr;
    ChannelState written_[2];
    std::int64_t blocksWritten_ = 0;
    std::int64_t writtenSamples_ = 0;
    std::int64_t sinceCheckpoint_ = 0;

    // Blocks in stream order whose plans run ahead, at most window_ of them beyond the
    // one being written. The pool goes first when the encoder is destroyed, so no worker
    // outlives the blocks it plans.
    std::deque<std::unique_ptr<PendingBlock>> pending_;
    std::size_t window_ = 0;
    std::vector<std::int32_t> gathered_[2];  // kHistory samples, then the run being gathered
    std::int32_t runLength_ = 0;
    std::deque<std::unique_ptr<Run>> runs_;
    std::size_t runsAhead_ = 0;
    std::unique_ptr<AheadPool> pool_;
};

}  // namespace zolu
