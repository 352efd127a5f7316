// driver/literal_split.h: the WAV bytes of a container coded by the literal size rule.
//
// READ ME FIRST: under SizeRule::kLiteral the codec codes plan.codedSamples samples and
// the byte model plan.codedBytes bytes, and the WAV is the first plan.keptSampleBytes
// bytes of the samples followed by as many of the bytes as restLength leaves. This
// hands those WAV bytes out one at a time, decoding as they are asked for, so that the
// payload decoder can give them to its caller as samples and tail as usual.
#pragma once

#include <cstdint>

#include "driver/payload.h"

namespace zolu {

class LiteralSplit {
  public:
    LiteralSplit(PayloadCoders& coders, const PayloadPlan& plan);
    // The next byte of the WAV after its data chunk header. Throws Damage for a decoded
    // sample out of range.
    std::uint8_t next() {
        if (at_ == held_) refill();
        return bytes_[at_++];
    }
    // Decodes and drops what the coded data holds beyond the WAV, then finishes both
    // models, leaving the coder at the closing bits.
    void finish();

  private:
    void refill();
    void decodeRun(bool keep);
    void startBytes();
    // Holds the samples past the end of the WAV to one repeated value, as the older
    // program's reads gave them, when the stored length does not agree with the RIFF
    // header: a length that shrank leaves sound there.
    void checkPastTheEnd(const std::int32_t* run, std::uint32_t n);

    PayloadCoders& coders_;
    bool byteSamples_;
    std::uint32_t samplesLeft_;  // samples the codec has yet to give
    std::uint32_t keepLeft_;     // of their bytes, those still going to the WAV
    std::uint64_t valuesLeft_;   // byte model values yet to decode
    bool codecDone_ = false;
    bool fillerOnly_;           // checkPastTheEnd holds
    std::int64_t filler_ = -1;  // the sample past the end, once seen (-1: none yet)
    std::uint8_t previous_ = 0;
    std::uint8_t bytes_[8192] = {};
    std::uint32_t at_ = 0;
    std::uint32_t held_ = 0;
};

}  // namespace zolu
