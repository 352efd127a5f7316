#include "driver/literal_split.h"

#include <algorithm>

#include "driver/checked.h"
#include "stream/error.h"

namespace zolu {
namespace {

constexpr std::uint32_t kRun = 4096;

}  // namespace

LiteralSplit::LiteralSplit(PayloadCoders& coders, const PayloadPlan& plan)
    : coders_(coders),
      byteSamples_(byteSamples(plan.format)),
      samplesLeft_(plan.codedSamples),
      keepLeft_(plan.keptSampleBytes),
      valuesLeft_(plan.codedBytes),
      fillerOnly_(!plan.lengthAgrees) {}

void LiteralSplit::checkPastTheEnd(const std::int32_t* run, std::uint32_t n) {
    if (!fillerOnly_) return;
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto value = static_cast<std::int64_t>(static_cast<std::uint32_t>(run[i]));
        if (filler_ < 0) filler_ = value;
        if (value != filler_) {
            throw Damage{
                "it holds sound past the end its length field gives, which disagrees "
                "with its RIFF header",
                decoderPoint(&coders_.coder).taken};
        }
    }
}

void LiteralSplit::startBytes() {
    requireOnlyPadding(coders_);
    coders_.codec->finish();
    coders_.byteModel.emplace(kByteModelContexts);
    coders_.byteModel->init(&coders_.coder, 0);
    codecDone_ = true;
}

// Decodes the next run of samples; their bytes go to the WAV while it still takes them.
void LiteralSplit::decodeRun(bool keep) {
    std::int32_t run[kRun];
    const std::uint32_t n = std::min(kRun, samplesLeft_);
    check(coders_.codec->decode(run, static_cast<std::int32_t>(n)));
    checkStream(coders_.coder.stream);
    samplesLeft_ -= n;
    std::uint8_t stored[2 * kRun];
    if (!storeSamples(run, n, byteSamples_, stored)) {
        throw Damage{"a decoded sample is out of range", decoderPoint(&coders_.coder).taken};
    }
    const std::uint32_t size = byteSamples_ ? n : 2 * n;
    const std::uint32_t kept = keep ? std::min(size, keepLeft_) : 0;
    // The samples wholly past the end: a word split by the end is the WAV's in part.
    const std::uint32_t whole = byteSamples_ ? kept : (kept + 1) / 2;
    checkPastTheEnd(run + whole, n - whole);
    if (!keep) return;
    std::copy(stored, stored + kept, bytes_);
    keepLeft_ -= kept;
    at_ = 0;
    held_ = kept;
}

void LiteralSplit::refill() {
    at_ = held_ = 0;
    while (held_ == 0 && keepLeft_ > 0 && samplesLeft_ > 0) decodeRun(true);
    if (held_ > 0) return;
    // The samples the WAV holds are out; what the codec has beyond them is not the WAV's.
    while (samplesLeft_ > 0) decodeRun(false);
    if (!codecDone_) startBytes();
    // The caller asks for no more bytes than the WAV holds, and the byte model holds at
    // least the rest of them.
    if (valuesLeft_ == 0)
        throw Damage{"it holds fewer bytes than its header says",
                     decoderPoint(&coders_.coder).taken};
    check(coders_.byteModel->decode(previous_, &bytes_[0]));
    checkStream(coders_.coder.stream);
    previous_ = bytes_[0];
    --valuesLeft_;
    held_ = 1;
}

void LiteralSplit::finish() {
    while (samplesLeft_ > 0) decodeRun(false);
    if (!codecDone_) startBytes();
    for (; valuesLeft_ > 0; --valuesLeft_) {
        check(coders_.byteModel->decode(previous_, &previous_));
        checkStream(coders_.coder.stream);
    }
    coders_.byteModel->finish();
}

}  // namespace zolu
