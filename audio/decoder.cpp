#include "audio/decoder.h"

#include <algorithm>
#include <cstring>

#include "stream/error.h"

namespace zolu {
SoundDecoder::SoundDecoder(ArithCoder* coder, std::int32_t bits, std::int32_t channels,
                           std::int32_t capacity,
                           const std::function<void(const BlockTrace&)>* trace)
    : channels_(channels),
      capacity_(capacity),
      trace_(trace),
      blocks_(coder, 0, channels, capacity, bits) {
    for (Channel& ch : ch_) {
        ch.storage.assign(static_cast<std::size_t>(kHistory + 2 * capacity), 0);
        ch.samples = ch.storage.data() + kHistory;
    }
}

std::int32_t SoundDecoder::readBlock() {
    const std::int32_t c = blocks_.readChannel();
    Channel& ch = ch_[c];
    const bool tracing = trace_ != nullptr && *trace_;
    const std::int32_t length =
        blocks_.read(c, ch.samples + ch.available, 2 * capacity_ - ch.available, ch.levels,
                     tracing ? &record_ : nullptr);
    ch.lastStart = ch.available;
    ch.available += length;
    if (tracing) (*trace_)(record_);
    return c;
}

void SoundDecoder::nextBlock() {
    if (source_) {
        takeBlock();
    } else {
        readBlock();
    }
}

// A block expanded elsewhere goes where readBlock would have put it, under the same
// check of the room left.
void SoundDecoder::takeBlock() {
    DecodedBlock block;
    source_(&block);
    const auto length = static_cast<std::int64_t>(block.samples.size());
    if (block.channel < 0 || block.channel >= channels_ ||
        ch_[block.channel].available + length > 2 * std::int64_t{capacity_}) {
        refuseUnfitBlock();
    }
    Channel& ch = ch_[block.channel];
    std::copy(block.samples.begin(), block.samples.end(), ch.samples + ch.available);
    ch.lastStart = ch.available;
    ch.available += static_cast<std::int32_t>(length);
}

void SoundDecoder::decodeBlock(DecodedBlock* out) {
    // Whole blocks never leave samples behind; this only matters to a caller that mixed
    // in sample-by-sample expansion, whose leftovers would shift the next block.
    for (Channel& ch : ch_) {
        if (ch.available != 0) releaseBlock(ch);
    }
    const std::int32_t c = readBlock();
    Channel& ch = ch_[c];
    out->channel = c;
    out->samples.assign(ch.samples, ch.samples + ch.available);
    releaseBlock(ch);
}

ModelState SoundDecoder::saveState() const {
    ModelState out;
    blocks_.models().saveState(&out);
    for (const Channel& ch : ch_) {
        ChannelState state;
        state.levels = ch.levels;
        std::copy(ch.samples + ch.available - kHistory, ch.samples + ch.available, state.history);
        state.saveState(&out);
    }
    return out;
}

bool SoundDecoder::loadState(const ModelState& state) {
    StateReader in(state);
    if (!blocks_.models().loadState(in)) return false;
    for (Channel& ch : ch_) {
        ChannelState channel;
        channel.loadState(in);
        ch.levels = channel.levels;
        std::copy(std::begin(channel.history), std::end(channel.history), ch.samples - kHistory);
        ch.position = 0;
        ch.available = 0;
        ch.lastStart = 0;
    }
    return !in.failed() && in.atEnd();
}

void SoundDecoder::decode(std::int32_t* sample) {
    Channel& ch = ch_[currentChannel_];
    while (ch.available == 0) nextBlock();
    *sample = ch.samples[ch.position++];
    if (ch.position == ch.available) releaseBlock(ch);
    if (++currentChannel_ == channels_) currentChannel_ = 0;
}

bool SoundDecoder::onlyPaddingLeft() const {
    for (std::int32_t c = 0; c < channels_; ++c) {
        const Channel& ch = ch_[c];
        const std::int32_t left = ch.available - ch.position;
        if (left == 0) continue;
        // A block none of whose samples was taken is no last block's padding, nor is a
        // block before the last.
        if (ch.position <= ch.lastStart) return false;
        if (left >= kSubBlock && ch.available - ch.lastStart != kMinBlock) return false;
        const std::int32_t last = ch.samples[ch.position - 1];
        const std::int32_t* from = ch.samples + ch.position;
        const std::int32_t* end = ch.samples + ch.available;
        if (std::any_of(from, end, [last](std::int32_t v) { return v != last; })) {
            return false;
        }
    }
    return true;
}

// A channel's decoded samples all taken: its last kHistory become the next block's history.
void SoundDecoder::releaseBlock(Channel& ch) {
    std::memmove(ch.samples - kHistory, ch.samples + ch.available - kHistory,
                 sizeof(std::int32_t) * kHistory);
    ch.position = 0;
    ch.available = 0;
    ch.lastStart = 0;
}

void SoundDecoder::decode(std::int32_t* out, std::int32_t n) {
    std::int32_t i = 0;
    while (i < n) {
        // One sample at a time up to a whole frame and wherever a channel needs a block;
        // between those, whole frames copied as long as every channel has samples left.
        std::int32_t frames = currentChannel_ == 0 ? (n - i) / channels_ : 0;
        for (std::int32_t c = 0; c < channels_; ++c) {
            frames = std::min(frames, ch_[c].available - ch_[c].position);
        }
        if (frames == 0) {
            decode(out + i++);
            continue;
        }
        if (channels_ == 2) {
            // Both channels in one pass, which interleaves as a vector loop.
            const std::int32_t* left = ch_[0].samples + ch_[0].position;
            const std::int32_t* right = ch_[1].samples + ch_[1].position;
            std::int32_t* to = out + i;
            for (std::int32_t f = 0; f < frames; ++f) {
                to[2 * f] = left[f];
                to[2 * f + 1] = right[f];
            }
        } else {
            const std::int32_t* from = ch_[0].samples + ch_[0].position;
            std::copy(from, from + frames, out + i);
        }
        for (std::int32_t c = 0; c < channels_; ++c) {
            Channel& ch = ch_[c];
            ch.position += frames;
            if (ch.position == ch.available) releaseBlock(ch);
        }
        i += frames * channels_;
    }
}

}  // namespace zolu
