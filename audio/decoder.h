// audio/decoder.h: expansion of the sound, block after block.
//
// Blocks are decoded lazily, in stream order, whatever their channel: a channel that
// needs a sample and holds none takes the next block of the stream (which may be the
// other channel's). Samples go out interleaved.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "audio/block_coder.h"
#include "audio/sound.h"

namespace zolu {

class SoundDecoder {
  public:
    SoundDecoder(ArithCoder* coder, std::int32_t bits, std::int32_t channels, std::int32_t capacity,
                 const std::function<void(const BlockTrace&)>* trace);

    void decode(std::int32_t* sample);
    void decode(std::int32_t* out, std::int32_t n);
    // After the last sample: whether what was decoded and not taken is only what a
    // compression pads a channel's last block with: its last sample, repeated, fewer times
    // than a sub-block holds, or up to the shortest block's length in a block of that
    // length. Anything else is sound that the header does not count.
    bool onlyPaddingLeft() const;

    ModelState saveState() const;
    bool loadState(const ModelState& state);
    void decodeBlock(DecodedBlock* out);
    void setBlockSource(std::function<void(DecodedBlock*)> source) { source_ = std::move(source); }

  private:
    // A channel's decoded samples: kHistory samples of history, then those not yet taken.
    struct Channel {
        std::vector<std::int32_t> storage;  // kHistory samples, then room for 2 capacity
        std::int32_t* samples = nullptr;    // index 0 of the block; history before it
        ChannelLevels levels;
        std::int32_t position = 0;   // the next sample to take
        std::int32_t available = 0;  // samples decoded
        std::int32_t lastStart = 0;  // where the last block decoded begins
    };

    // The next block in stream order, from the stream or from the block source.
    void nextBlock();
    std::int32_t readBlock();
    void takeBlock();
    void releaseBlock(Channel& ch);

    std::int32_t channels_;
    std::int32_t capacity_;
    const std::function<void(const BlockTrace&)>* trace_;
    BlockTrace record_;
    BlockCoder blocks_;
    Channel ch_[2];
    std::int32_t currentChannel_ = 0;
    std::function<void(DecodedBlock*)> source_;
};

}  // namespace zolu
