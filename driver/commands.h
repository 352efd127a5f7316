// driver/commands.h: the two commands and the console lines they share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "driver/verify.h"
#include "driver/wav_walk.h"

namespace zolu {

// Both take the source after unifySlashes and the destination, or null without one.
void compressCommand(const std::string& source, const std::string* destination);
void expandCommand(const std::string& source, const std::string* destination);

// How a compression checks its container.
struct CheckOptions {
    bool wanted = true;
    std::int32_t workers = 0;  // threads expanding the sound in pieces; 0: the check's own only
    std::int32_t spacing = kCheckpointSpacing;
    // Tests: may put something between the compression and its check, for the bytes,
    // the checkpoints or both.
    std::function<void(ContainerCheck& check, StreamTee** tee, CheckpointSink** checkpoints)> between;
};
// The options compressCommand takes: from ZOLU_VERIFY and the thread count.
CheckOptions defaultCheckOptions();
void compressCommand(const std::string& source, const std::string* destination,
                     const CheckOptions& options);

// Ends the command with `status` through the platform.
[[noreturn]] void endCommand(int status);
// Prints `text` to standard output and ends the command with status -1: the driver's
// own input errors.
[[noreturn]] void inputError(const std::string& text);
// Ends the command unless the walk found the data chunk. `name` is the file walked.
void requireData(WalkEnd end, const std::string& name);
// Refuses channel counts the codec cannot code. `name` is the file the format came from.
void requireCodableFormat(const WaveFormat& format, const std::string& name);
// "Sampling rate: R,  Sample size: B, Mono." (or "Stereo.") with its line end.
std::string samplingLine(const WaveFormat& format);
// The statistics line of a compression, with the two empty lines before it.
std::string statisticsLine(std::uint32_t dataSize, std::int64_t codedBytes,
                           std::uint16_t bitsPerSample);

}  // namespace zolu
