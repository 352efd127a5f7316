#include "audio/encoder.h"

#include <algorithm>

namespace zolu {

SoundEncoder::SoundEncoder(ArithCoder* coder, std::int32_t bits, std::int32_t channels,
                           std::int32_t capacity, std::int32_t planners,
                           const BlockOptions& options,
                           const std::function<void(const BlockTrace&)>* trace)
    : coder_(coder),
      bits_(bits),
      channels_(channels),
      options_(options),
      trace_(trace),
      blocks_(coder, 1, channels, capacity, bits),
      framers_{BlockFramer(capacity), BlockFramer(capacity)} {
    // One thread codes; the others plan the blocks ahead of it. A few blocks per thread
    // keep them busy while the memory held stays bounded.
    const std::int32_t threads = std::max(planners, 0) + 1;
    window_ = threads == 1 ? 0 : static_cast<std::size_t>(2 * threads + 2);
    pool_ = std::make_unique<AheadPool>(threads - 1, window_ / 4);
}

SoundEncoder::~SoundEncoder() {
    pool_.reset();
}

void SoundEncoder::encode(std::int32_t x) {
    const std::int32_t c = currentChannel_;
    framers_[c].add(&x, 1, 1, levels_[c].dcOffset);
    if (framers_[c].roomInSubBlock() == kSubBlock) endBlockIfDue(c);
    if (++currentChannel_ == channels_) currentChannel_ = 0;
}

// The same as encode of each sample in turn. Whole frames up to the next sub-block end go
// channel by channel: each channel's sums take its samples in the order one-at-a-time
// coding adds them, and a channel's block ends depend on nothing of the others, so
// looking at the ends once per run, channel by channel, submits the same blocks in the
// same order.
void SoundEncoder::encode(const std::int32_t* in, std::int32_t n) {
    std::int32_t i = 0;
    while (i < n) {
        std::int32_t frames = currentChannel_ == 0 ? (n - i) / channels_ : 0;
        for (std::int32_t c = 0; c < channels_; ++c)
            frames = std::min(frames, framers_[c].roomInSubBlock());
        if (frames == 0) {
            encode(in[i++]);
            continue;
        }
        for (std::int32_t c = 0; c < channels_; ++c) {
            framers_[c].add(in + i + c, frames, channels_, levels_[c].dcOffset);
        }
        i += frames * channels_;
        for (std::int32_t c = 0; c < channels_; ++c) {
            if (framers_[c].roomInSubBlock() == kSubBlock) endBlockIfDue(c);
        }
    }
}

void SoundEncoder::endBlockIfDue(std::int32_t c) {
    const std::int32_t length = framers_[c].blockEnd();
    if (length == 0) return;
    submit(c, length);
    framers_[c].next(length, levels_[c].dcOffset);
}

void SoundEncoder::flush() {
    for (std::int32_t c = 0; c < channels_; ++c) {
        const std::int32_t length = framers_[c].lastBlock();
        if (length != 0) submit(c, length);
    }
    pool_->hurry();
    while (!pending_.empty()) writeOldest();
    if (checkpoints_ != nullptr) checkpoints_->soundEnd(blocksWritten_, coderPoint(coder_));
}

// Ends a block of channel c: its plan goes to the pool with a copy of its samples, and
// the channel's levels move on at once, as the framing of the next block needs them.
void SoundEncoder::submit(std::int32_t c, std::int32_t length) {
    auto block = std::make_unique<PendingBlock>();
    block->channel = c;
    block->length = length;
    block->dcOffset = levels_[c].dcOffset;
    const std::int32_t* x = framers_[c].samples();
    block->samples.assign(x - kHistory, x + length);
    // The mean as expansion takes it: over every sample of the block, padding included.
    std::int64_t sum = 0;
    for (std::int32_t i = 0; i < length; ++i) sum += x[i];
    levels_[c].blockEnded(sum, length);
    block->after.levels = levels_[c];
    std::copy(x + length - kHistory, x + length, block->after.history);

    PendingBlock* b = block.get();
    const bool eightBit = bits_ == 8;
    const BlockOptions options = options_;
    b->task = pool_->post([b, eightBit, options] {
        planBlock(b->samples.data() + kHistory, b->length, b->dcOffset, eightBit, options,
                  &b->plan);
    });
    pending_.push_back(std::move(block));
    while (pending_.size() > window_) writeOldest();
}

void SoundEncoder::writeOldest() {
    PendingBlock& block = *pending_.front();
    pool_->wait(*block.task);
    if (checkpoints_ != nullptr && blocksWritten_ > 0 &&
        checkpoints_->checkpointDue(writtenSamples_, sinceCheckpoint_)) {
        emitCheckpoint();
    }
    const bool tracing = trace_ != nullptr && *trace_;
    blocks_.write(block.channel, block.length, block.plan, tracing ? &record_ : nullptr);
    written_[block.channel] = block.after;
    ++blocksWritten_;
    sinceCheckpoint_ += block.length;
    writtenSamples_ += block.length;
    if (tracing) (*trace_)(record_);
    pending_.pop_front();
}

void SoundEncoder::emitCheckpoint() {
    CodecCheckpoint at;
    at.block = blocksWritten_;
    at.coder = coderPoint(coder_);
    blocks_.models().saveState(&at.state);
    for (const ChannelState& state : written_) state.saveState(&at.state);
    checkpoints_->checkpoint(std::move(at));
    sinceCheckpoint_ = 0;
}

}  // namespace zolu
