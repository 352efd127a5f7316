// Placeholder until the codec lands: accepts samples and codes nothing.
#include "audio/sound.h"

namespace zolu {

class SoundCodec {};

SoundComp::SoundComp(std::int32_t bitsPerSample, std::int32_t channels, std::int32_t sampleRate)
    : bitsPerSample_(bitsPerSample),
      channels_(channels),
      blockCapacity_(sampleRate <= 35000 ? 4096 : 8192),
      coefShift_(bitsPerSample == 8 ? 7 : 8) {}
SoundComp::~SoundComp() = default;
int SoundComp::init(ArithCoder* c, int m) { return Compress::init(c, m); }
int SoundComp::finish() { return 0; }
int SoundComp::flush() { return 0; }
int SoundComp::encode(std::int32_t) { return 0; }
int SoundComp::decode(std::int32_t* sample) {
    *sample = 0;
    return 0;
}
void SoundComp::setTrace(std::function<void(const BlockTrace&)> trace) { trace_ = std::move(trace); }

}  // namespace zolu
