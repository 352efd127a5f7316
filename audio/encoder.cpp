#include "audio/encoder.h"

#include <algorithm>

#include "audio/boundaries.h"

namespace zolu {
namespace {

// The length of a run, in block capacities.
constexpr std::int32_t kRunBlocks = 8;

}  // namespace

SoundEncoder::SoundEncoder(ArithCoder* coder, std::int32_t bits, std::int32_t channels,
                           std::int32_t capacity, std::int32_t planners,
                           const BlockOptions& options,
                           const std::function<void(const BlockTrace&)>* trace)
    : coder_(coder),
      bits_(bits),
      channels_(channels),
      options_(options),
      capacity_(capacity),
      trace_(trace),
      blocks_(coder, 1, channels, capacity, bits),
      framers_{BlockFramer(capacity), BlockFramer(capacity)} {
    // One thread codes; the others plan the blocks ahead of it. A few blocks per thread
    // keep them busy while the memory held stays bounded.
    const std::int32_t threads = std::max(planners, 0) + 1;
    window_ = threads == 1 ? 0 : static_cast<std::size_t>(2 * threads + 2);
    pool_ = std::make_unique<AheadPool>(threads - 1, window_ / 4);
    if (options_.effort > 0) {
        // Long runs leave few cuts forced at their ends; a run per thread keeps them busy.
        runLength_ = kRunBlocks * capacity;
        runsAhead_ = static_cast<std::size_t>(threads);
        for (std::vector<std::int32_t>& g : gathered_) g.assign(kHistory, 0);
    }
}

SoundEncoder::~SoundEncoder() {
    pool_.reset();
}

void SoundEncoder::encode(std::int32_t x) {
    if (runLength_ > 0) {
        gather(x);
        return;
    }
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
    if (runLength_ > 0) {
        for (std::int32_t i = 0; i < n; ++i) gather(in[i]);
        return;
    }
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
    submit(c, framers_[c].samples(), length);
    framers_[c].next(length, levels_[c].dcOffset);
}

void SoundEncoder::flush() {
    if (runLength_ > 0) {
        startRun(true);
        while (!runs_.empty()) cutOldestRun();
    }
    for (std::int32_t c = 0; c < channels_; ++c) {
        const std::int32_t length = framers_[c].lastBlock();
        if (length != 0) submit(c, framers_[c].samples(), length);
    }
    pool_->hurry();
    while (!pending_.empty()) writeOldest();
    if (checkpoints_ != nullptr) checkpoints_->soundEnd(blocksWritten_, coderPoint(coder_));
}

// Ends a block of channel c: its plan goes to the pool with a copy of its samples, and
// the channel's levels move on at once, as the framing of the next block needs them.
void SoundEncoder::submit(std::int32_t c, const std::int32_t* x, std::int32_t length) {
    auto block = std::make_unique<PendingBlock>();
    block->channel = c;
    block->length = length;
    block->dcOffset = levels_[c].dcOffset;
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

void SoundEncoder::gather(std::int32_t x) {
    const std::int32_t c = currentChannel_;
    gathered_[c].push_back(x);
    if (++currentChannel_ == channels_) {
        currentChannel_ = 0;
        if (static_cast<std::int32_t>(gathered_[c].size()) == kHistory + runLength_) {
            startRun(false);
        }
    }
}

void SoundEncoder::startRun(bool last) {
    auto run = std::make_unique<Run>();
    std::int32_t ends[2] = {};
    for (std::int32_t c = 0; c < channels_; ++c) {
        std::vector<std::int32_t>& samples = run->samples[c];
        samples.swap(gathered_[c]);
        const auto held = static_cast<std::int32_t>(samples.size()) - kHistory;
        gathered_[c].assign(samples.end() - kHistory, samples.end());
        if (held == 0) continue;
        ends[c] = held;
        if (last) {
            // The padding of BlockFramer::lastBlock.
            const std::int32_t padded =
                std::max(kMinBlock, (held + kSubBlock - 1) / kSubBlock * kSubBlock);
            samples.resize(static_cast<std::size_t>(kHistory + padded), samples.back());
            ends[c] = padded;
        }
    }
    Run* r = run.get();
    const std::int32_t capacity = capacity_, coefShift = options_.coefShift,
                       effort = options_.effort;
    for (std::int32_t c = 0; c < channels_; ++c) {
        const std::int32_t end = ends[c];
        r->tasks[c] = pool_->post([r, c, end, capacity, coefShift, effort] {
            if (end == 0) return;
            r->lengths[c] = chooseBlockLengths(r->samples[c].data() + kHistory, end, capacity,
                                               coefShift, effort);
        });
    }
    runs_.push_back(std::move(run));
    while (runs_.size() > runsAhead_) cutOldestRun();
}

void SoundEncoder::cutOldestRun() {
    std::unique_ptr<Run> run = std::move(runs_.front());
    runs_.pop_front();
    for (std::int32_t c = 0; c < channels_; ++c) pool_->wait(*run->tasks[c]);
    std::size_t next[2] = {};
    std::int32_t start[2] = {};
    for (;;) {
        std::int32_t c = -1;
        for (std::int32_t k = 0; k < channels_; ++k) {
            if (next[k] == run->lengths[k].size()) continue;
            if (c < 0 || start[k] + run->lengths[k][next[k]] < start[c] + run->lengths[c][next[c]])
                c = k;
        }
        if (c < 0) break;
        const std::int32_t length = run->lengths[c][next[c]++];
        submit(c, run->samples[c].data() + kHistory + start[c], length);
        start[c] += length;
    }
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
