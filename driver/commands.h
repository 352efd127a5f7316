// driver/commands.h: the two commands and the console lines they share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "driver/verify.h"
#include "driver/wav_walk.h"

namespace zolu {

// What the environment says about a command line's run, read once by the command line
// (see readSettings) and passed to the commands; nothing else reads the environment.
struct Settings {
    std::int32_t threads = 1;  // ZOLU_THREADS: the threads a compression may use in all
    bool verify = true;        // ZOLU_VERIFY=0 leaves out the check (to measure what it costs)
    bool keepDamaged = false;  // ZOLU_KEEP_DAMAGED=1 keeps what a damaged container expands to
};
// The settings from ZOLU_THREADS, ZOLU_VERIFY and ZOLU_KEEP_DAMAGED.
Settings readSettings();

// How a compression runs.
struct CompressOptions {
    std::int32_t planners = 0;  // threads planning the codec's blocks ahead
    bool checked = true;        // the container is checked before it takes its name
    CheckOptions check;
    // Tests: may put something between the compression and its check, for the bytes,
    // the checkpoints or both.
    std::function<void(ContainerCheck& check, StreamTee** tee, CheckpointSink** checkpoints)>
        between;
};
// The options for `settings`: whether to check, and the thread budget split between the
// planners and the check's workers (splitThreads).
CompressOptions compressOptions(const Settings& settings);

// How an expansion runs.
struct ExpandOptions {
    // false: `zolu t`, which expands the container only to tell whether it is whole.
    bool write = true;
    // A container found damaged leaves what it expanded to under the output name (with the
    // same message and status), for recovery.
    bool keepDamaged = false;
};

// Both take the source after unifySlashes and the destination, or null without one.
void compressCommand(const std::string& source, const std::string* destination,
                     const CompressOptions& options);
void expandCommand(const std::string& source, const std::string* destination,
                   const ExpandOptions& options);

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
