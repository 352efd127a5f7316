// audio/sound.h: SoundComp, the audio codec.
//
// READ ME FIRST: samples are given (compression) and taken (expansion) one at a
// time in the interleaved order of the WAV data. Each channel is cut into blocks
// by an energy rule and every block is coded with the cheapest of several
// segment layouts, each segment with its own linear predictor. Expansion decodes
// blocks lazily, in stream order, whatever their channel.
//
// Lifecycle: construct(bits, channels, rate), init(coder, mode), then encode
// every sample (mode 1) or decode every sample (mode 0), then finish (which in
// mode 1 codes the samples still held back).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "coding/compress.h"

namespace zolu {

// What the encoder decided for one block, for traces and tests.
struct BlockTrace {
    std::int32_t channel = 0;
    std::int32_t length = 0;
    std::int32_t layout = 0;
    std::vector<std::int32_t> orders;      // per segment, in coding order
    std::vector<std::int32_t> precisions;  // per segment, -1 for order 0
    std::vector<std::int32_t> shifts;      // residual shift of every slice, in order
};

class SoundCodec;  // the implementation, audio/sound.cpp

class SoundComp : public StreamCompress {
public:
    // channels must be 1 or 2; the driver refuses other counts before building a codec.
    SoundComp(std::int32_t bitsPerSample, std::int32_t channels, std::int32_t sampleRate);
    ~SoundComp() override;

    int init(ArithCoder* coder, int mode) override;
    int finish() override;
    int flush() override;
    int encode(std::int32_t sample) override;
    // Codes in[0 .. n-1]: the same as n calls of encode.
    int encode(const std::int32_t* in, std::int32_t n);
    int decode(std::int32_t* sample) override;
    // Decodes the next n samples into out[0 .. n-1]: the same as n calls of decode.
    int decode(std::int32_t* out, std::int32_t n);

    // Called after every block coded or decoded (tests, traces). May be empty.
    void setTrace(std::function<void(const BlockTrace&)> trace);

    std::int32_t blockCapacity() const { return blockCapacity_; }

private:
    std::int32_t bitsPerSample_;
    std::int32_t channels_;
    std::int32_t blockCapacity_;
    std::int32_t coefShift_;
    std::function<void(const BlockTrace&)> trace_;
    std::unique_ptr<SoundCodec> codec_;
};

}  // namespace zolu
