// Runs SoundComp on samples in memory: encode to bytes with the block decisions,
// decode the bytes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/sound.h"

namespace zolu::testing {

using Samples = std::vector<std::int32_t>;

// amplitude * sin(2 pi i / period + phase), rounded, i < n.
Samples sine(std::size_t n, double amplitude, double period, double phase = 0);
// n values drawn evenly from lo .. hi.
Samples noise(std::size_t n, std::int32_t lo, std::int32_t hi, std::mt19937& rng);
// left[0], right[0], left[1], ...; the longer one's rest at the end.
Samples interleave(const Samples& left, const Samples& right);

struct CodecFormat {
    std::int32_t bits = 16;
    std::int32_t channels = 1;
    std::int32_t rate = 44100;
    AnalysisOverride analysis = nullptr;  // compression only
    std::int32_t effort = 0;              // compression only
};

struct Coded {
    std::vector<std::uint8_t> bytes;
    std::vector<BlockTrace> blocks;
};

// With `checkpoints` the codec hands its checkpoints there. run 0 gives one sample per
// call, any other run that many samples per call. The codec plans on `planners` threads.
Coded encodeSamples(const std::vector<std::int32_t>& samples, const CodecFormat& format,
                    CheckpointSink* checkpoints = nullptr, std::size_t run = 0,
                    std::int32_t planners = 0);
// Decodes `count` samples; the decoder's own block decisions go to *blocks when given.
// run 0 asks for one sample per call, any other run for that many samples per call.
std::vector<std::int32_t> decodeSamples(const std::vector<std::uint8_t>& bytes, std::size_t count,
                                        const CodecFormat& format,
                                        std::vector<BlockTrace>* blocks = nullptr,
                                        std::size_t run = 0);
std::vector<std::int32_t> blockLengths(const std::vector<BlockTrace>& blocks);

}  // namespace zolu::testing
