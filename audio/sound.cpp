/*
 * Forwards the codec's calls to an encoder or a decoder, of which at most one exists at a time.
 * init builds the one its mode asks for from the settings kept here, and finish drops it. The
 * sample, block and state calls go straight through that pointer, so they need an init in the
 * matching mode first.
 */
#include "audio/sound.h"

#include "audio/decoder.h"
#include "audio/encoder.h"
#include "audio/format.h"

namespace zolu {

// Any channel count but 2 becomes 1, and effort is clamped: -3 gives 0, 5 gives 2.
SoundComp::SoundComp(std::int32_t bitsPerSample, std::int32_t channels, std::int32_t sampleRate,
                     std::int32_t planners, std::int32_t effort)
    : bitsPerSample_(bitsPerSample),
      channels_(channels == 2 ? 2 : 1),
      blockCapacity_(zolu::blockCapacity(sampleRate)),
      planners_(planners),
      effort_(effort < 0   ? 0
              : effort > 2 ? 2
                           : effort) {}

SoundComp::~SoundComp() = default;

void SoundComp::init(ArithCoder* c, int m) {
    Compress::init(c, m);
    // Both go, whatever the new mode: flush and onlyPaddingLeft tell the direction by which
    // pointer is set.
    encoder_.reset();
    decoder_.reset();
    if (m == 1) {
        BlockOptions options;
        options.coefShift = coefShiftFor(bitsPerSample_);
        // Copied at this point, so a later setAnalysisOverride counts only from the next init in
        // mode 1.
        options.analysisOverride = analysisOverride_;
        options.effort = effort_;
        encoder_ = std::make_unique<SoundEncoder>(c, bitsPerSample_, channels_, blockCapacity_,
                                                  planners_, options, &trace_);
    } else {
        decoder_ =
            std::make_unique<SoundDecoder>(c, bitsPerSample_, channels_, blockCapacity_, &trace_);
    }
}

int SoundComp::flush() {
    if (encoder_) encoder_->flush();
    return 0;
}

void SoundComp::finish() {
    // Must precede the resets, since flush skips a missing encoder.
    flush();
    encoder_.reset();
    decoder_.reset();
}

int SoundComp::encode(std::int32_t sample) {
    encoder_->encode(sample);
    return 0;
}

int SoundComp::encode(const std::int32_t* in, std::int32_t n) {
    encoder_->encode(in, n);
    return 0;
}

int SoundComp::decode(std::int32_t* sample) {
    decoder_->decode(sample);
    return 0;
}

int SoundComp::decode(std::int32_t* out, std::int32_t n) {
    decoder_->decode(out, n);
    return 0;
}

bool SoundComp::onlyPaddingLeft() const {
    // True without a decoder: before init, when compressing, or after finish.
    return !decoder_ || decoder_->onlyPaddingLeft();
}

void SoundComp::setCheckpoints(CheckpointSink* sink) {
    encoder_->setCheckpoints(sink);
}
ModelState SoundComp::saveState() const {
    return decoder_->saveState();
}
bool SoundComp::loadState(const ModelState& state) {
    return decoder_->loadState(state);
}
void SoundComp::decodeBlock(DecodedBlock* out) {
    decoder_->decodeBlock(out);
}
void SoundComp::setBlockSource(std::function<void(DecodedBlock*)> source) {
    decoder_->setBlockSource(std::move(source));
}

void SoundComp::setTrace(std::function<void(const BlockTrace&)> trace) {
    // init passes the coders the address of trace_, so assigning here replaces the function behind
    // that same address.
    trace_ = std::move(trace);
}

}  // namespace zolu
