// audio/block_coder.h: one block in the stream, both directions.
//
// A block is: its channel as an even decision (stereo only), its length in sub-blocks
// less one, its layout, then each segment of the layout in order: the predictor's
// parameters (audio/parameters.h), then the residuals slice by slice, each slice's
// shift coded as its change from the shift of the slice before (any segment's, any
// channel's). Compression writes what planBlock decided; expansion rebuilds the
// samples from the segment's form.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/models.h"
#include "coding/arith.h"

namespace zolu {

struct BlockPlan;   // audio/plan.h: compression only
struct BlockTrace;  // audio/sound.h

// Reports a block longer than the room the expansion buffer has left, wherever it came
// from (the stream or a source that expanded it elsewhere).
[[noreturn]] void refuseUnfitBlock();

class BlockCoder {
  public:
    // mode 1 compresses, 0 expands. channels is 1 or 2.
    BlockCoder(ArithCoder* coder, int mode, std::int32_t channels, std::int32_t capacity,
               std::int32_t bitsPerSample);
    ~BlockCoder();
    BlockCoder(const BlockCoder&) = delete;
    BlockCoder& operator=(const BlockCoder&) = delete;

    CodecModels& models() { return models_; }
    const CodecModels& models() const { return models_; }

    // Compression: the block of channel c, `length` samples, as `plan` has it. With
    // `trace` its decisions go there.
    void write(std::int32_t c, std::int32_t length, const BlockPlan& plan, BlockTrace* trace);

    // Expansion: the channel of the next block.
    std::int32_t readChannel();
    // Expansion: the rest of the next block, into x[0 ..] (the history before x), given
    // `room` samples of space there and the channel's levels, which move on; returns its
    // length. The channel's number goes in the trace.
    std::int32_t read(std::int32_t c, std::int32_t* x, std::int32_t room, ChannelLevels& levels,
                      BlockTrace* trace);

  private:
    void readSegment(std::int32_t* z, std::int32_t n, std::int32_t c, BlockTrace* trace);
    std::int32_t nextShift(std::int32_t delta);

    ArithCoder* coder_;
    std::int32_t channels_;
    std::int32_t capacity_;
    std::int32_t coefShift_;
    bool eightBit_;
    CodecModels models_;
    // Expansion: the two forms of the block being decoded, with their history.
    std::vector<std::int32_t> level_, difference_;
};

}  // namespace zolu
