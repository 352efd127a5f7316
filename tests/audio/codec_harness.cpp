/*
 * Makes test signals and runs them through the codec, with the container held by a memory platform
 * that each coding call sets up for itself. Encoding returns the container's bytes together with
 * the block traces; decoding takes such bytes, the sample count and the format back to samples.
 */
#include "codec_harness.h"

#include <algorithm>
#include <cmath>

#include "coding/arith.h"
#include "stream/archive_stream.h"
#include "support/test_support.h"

namespace zolu::testing {

// `period` is in samples and `phase` in radians: amplitude 100, period 4 and phase 0 give 0, 100,
// 0, -100.
Samples sine(std::size_t n, double amplitude, double period, double phase) {
    Samples s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<std::int32_t>(
            std::lround(amplitude * std::sin(2 * M_PI * static_cast<double>(i) / period + phase)));
    }
    return s;
}

// Both bounds are inclusive and lo must not exceed hi. The generator is advanced in place, so a
// second call continues its sequence.
Samples noise(std::size_t n, std::int32_t lo, std::int32_t hi, std::mt19937& rng) {
    std::uniform_int_distribution<std::int32_t> dist(lo, hi);
    Samples s(n);
    for (auto& v : s) v = dist(rng);
    return s;
}

// Once the shorter side runs out, the rest of the longer one follows without padding: {1, 2, 3}
// and {9} give 1, 9, 2, 3.
Samples interleave(const Samples& left, const Samples& right) {
    Samples s;
    for (std::size_t i = 0; i < left.size() || i < right.size(); ++i) {
        if (i < left.size()) s.push_back(left[i]);
        if (i < right.size()) s.push_back(right[i]);
    }
    return s;
}

Coded encodeSamples(const std::vector<std::int32_t>& samples, const CodecFormat& format,
                    CheckpointSink* checkpoints, std::size_t run, std::int32_t planners) {
    ScopedMemoryPlatform scope;
    Coded out;
    {
        ArchiveStream stream;
        create(&stream, "c.zol");
        ArithCoder coder;
        startEncoding(&coder, &stream);
        SoundComp codec(format.bits, format.channels, format.rate, planners, format.effort);
        codec.setTrace([&](const BlockTrace& b) { out.blocks.push_back(b); });
        codec.setAnalysisOverride(format.analysis);
        codec.init(&coder, 1);
        if (checkpoints != nullptr) codec.setCheckpoints(checkpoints);
        // A run of 0 means the single-sample call; the loop below could not advance with it.
        // Otherwise the last run is cut to what remains: 10000 samples in runs of 4096 go in as
        // 4096, 4096 and 1808.
        if (run == 0) {
            for (std::int32_t s : samples) codec.encode(s);
        } else {
            for (std::size_t i = 0; i < samples.size(); i += run) {
                codec.encode(samples.data() + i,
                             static_cast<std::int32_t>(std::min(run, samples.size() - i)));
            }
        }
        // The order matters: the codec hands over its last samples before the coder is finished,
        // and only close gives the container the name it is fetched under below.
        codec.finish();
        finishCoding(&coder);
        close(&stream);
    }
    out.bytes = scope.mem.get("c.zol");
    return out;
}

// The caller supplies the sample count, and only bits, channels and rate of the format are used
// here. Traces are appended to what `blocks` already holds.
std::vector<std::int32_t> decodeSamples(const std::vector<std::uint8_t>& bytes, std::size_t count,
                                        const CodecFormat& format, std::vector<BlockTrace>* blocks,
                                        std::size_t run) {
    ScopedMemoryPlatform scope;
    scope.mem.put("c.zol", bytes);
    ArchiveStream stream;
    open(&stream, "c.zol");
    ArithCoder coder;
    startDecoding(&coder, &stream);
    SoundComp codec(format.bits, format.channels, format.rate);
    if (blocks != nullptr) codec.setTrace([&](const BlockTrace& b) { blocks->push_back(b); });
    codec.init(&coder, 0);
    std::vector<std::int32_t> samples(count);
    if (run == 0) {
        for (auto& s : samples) codec.decode(&s);
    } else {
        for (std::size_t i = 0; i < count; i += run) {
            codec.decode(samples.data() + i, static_cast<std::int32_t>(std::min(run, count - i)));
        }
    }
    codec.finish();
    return samples;
}

std::vector<std::int32_t> blockLengths(const std::vector<BlockTrace>& blocks) {
    std::vector<std::int32_t> lengths;
    for (const auto& b : blocks) lengths.push_back(b.length);
    return lengths;
}

}  // namespace zolu::testing
