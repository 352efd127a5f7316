// audio/sound.h: SoundComp, the audio codec.
//
// READ ME FIRST: samples are given (compression) and taken (expansion) in the
// interleaved order of the WAV data. Each channel is cut into blocks by an energy
// rule (audio/framer.h) and every block is coded with the cheapest of several
// segment layouts, each segment with its own linear predictor (audio/plan.h decides,
// audio/block_coder.h writes and reads; audio/format.h has the rules both directions
// share). Expansion decodes blocks lazily, in stream order, whatever their channel.
//
// Lifecycle: construct(bits, channels, rate), init(coder, mode), then encode
// every sample (mode 1) or decode every sample (mode 0), then finish (which in
// mode 1 codes the samples still held back).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio/lpc.h"
#include "coding/compress.h"
#include "coding/state.h"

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

// Where a compression stood before one of its blocks: enough for an expansion to start
// there, given the stream's bits from that point on.
struct CodecCheckpoint {
    std::int64_t block = 0;  // blocks written before it
    CoderPoint coder;
    ModelState state;  // the codec's whole adaptive state, in the expanding form
};

// Receives the checkpoints of a compression as it writes its blocks (a check that
// expands the container in pieces, on several threads). Where they go is the sink's
// choice: the codec asks before every block but the first.
class CheckpointSink {
  public:
    virtual ~CheckpointSink() = default;
    // Whether a checkpoint goes before the next block, after `written` samples (over all
    // channels) of which `sinceLast` came after the last checkpoint (or the start).
    virtual bool checkpointDue(std::int64_t written, std::int64_t sinceLast) = 0;
    virtual void checkpoint(CodecCheckpoint&& at) = 0;
    // After the last block: how many there were and where the coder stood then.
    virtual void soundEnd(std::int64_t blocks, const CoderPoint& coder) = 0;
};

// One expanded block, as it came out of the stream.
struct DecodedBlock {
    std::int32_t channel = 0;
    std::vector<std::int32_t> samples;
};

class SoundEncoder;  // audio/encoder.h
class SoundDecoder;  // audio/decoder.h

class SoundComp : public StreamCompress {
  public:
    // channels must be 1 or 2; the driver refuses other counts before building a codec.
    // Compression plans its blocks ahead on up to `planners` threads of its own (0: on the
    // coding thread); the containers are the same whatever their number. `effort` 0 makes
    // the decisions every container so far was written with; 1 and 2 search further for
    // smaller containers, at more time (audio/plan.h); one outside 0 .. 2 counts as the
    // nearest of them.
    SoundComp(std::int32_t bitsPerSample, std::int32_t channels, std::int32_t sampleRate,
              std::int32_t planners = 0, std::int32_t effort = 0);
    ~SoundComp() override;

    void init(ArithCoder* coder, int mode) override;
    void finish() override;
    int flush() override;
    int encode(std::int32_t sample) override;
    // Codes in[0 .. n-1]: the same as n calls of encode.
    int encode(const std::int32_t* in, std::int32_t n);
    int decode(std::int32_t* sample) override;
    // Decodes the next n samples into out[0 .. n-1]: the same as n calls of decode.
    int decode(std::int32_t* out, std::int32_t n);
    // Expanding, after the last sample: whether only padding is left (SoundDecoder).
    bool onlyPaddingLeft() const;

    // The calls below need init first.
    // Compression, before the first sample: checkpoints go to `sink` before the blocks it
    // asks for (never the first), and soundEnd after the last block. Changes nothing in
    // the stream.
    void setCheckpoints(CheckpointSink* sink);

    // Expansion in pieces. saveState and loadState carry the codec's adaptive state between
    // blocks: a checkpoint's state loaded makes this codec go on from there (loadState is
    // false when the words do not describe a state of this codec's shape).
    ModelState saveState() const;
    bool loadState(const ModelState& state);
    // The next block of the stream, taken out whole: its channel then holds no samples.
    void decodeBlock(DecodedBlock* out);
    // decode() then takes its blocks from `source`, which fills the next one in stream
    // order (or throws), in place of decoding them.
    void setBlockSource(std::function<void(DecodedBlock*)> source);

    // Called after every block coded or decoded (tests, traces). May be empty.
    void setTrace(std::function<void(const BlockTrace&)> trace);
    // Tests, before init: compression's analyses go through `fn`, so that a test can hand
    // the block coder predictors that real signals rarely produce.
    void setAnalysisOverride(AnalysisOverride fn) { analysisOverride_ = fn; }

    std::int32_t blockCapacity() const { return blockCapacity_; }

  private:
    std::int32_t bitsPerSample_;
    std::int32_t channels_;
    std::int32_t blockCapacity_;
    std::int32_t planners_;
    std::int32_t effort_;
    AnalysisOverride analysisOverride_ = nullptr;
    std::function<void(const BlockTrace&)> trace_;
    std::unique_ptr<SoundEncoder> encoder_;
    std::unique_ptr<SoundDecoder> decoder_;
};

}  // namespace zolu
