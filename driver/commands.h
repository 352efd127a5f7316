// driver/commands.h: the two commands and the console lines they share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/verify.h"
#include "driver/wav_walk.h"
#include "platform/platform.h"

namespace zolu {

// What the environment says about a command line's run, read once by the command line
// (see readSettings) and passed to the commands; nothing else reads the environment.
struct Settings {
    std::int32_t threads = 1;  // ZOLU_THREADS (else the CPUs): threads a compression may use
    bool verify = true;        // ZOLU_VERIFY=0 leaves out the check (to measure what it costs)
    bool utf8 = false;         // the locale's character set is UTF-8 (the progress bar's blocks)
    bool keepDamaged = false;  // ZOLU_KEEP_DAMAGED=1 keeps what a damaged container expands to
    std::int32_t effort = 0;   // ZOLU_EFFORT: 0, 1 or 2, how hard compression looks (SoundComp)
    // The message of a setting a compression uses with a value it does not take; "" when
    // none. Only `c` is ended by it.
    std::string problem;
    // Where a source read once is kept when the destination's folder takes no file:
    // TMPDIR, else /tmp.
    std::string temporaryFolder = "/tmp";
};
// The settings from ZOLU_THREADS, ZOLU_VERIFY, ZOLU_KEEP_DAMAGED, ZOLU_EFFORT and the
// character set of the locale that main() took from the environment (the C locale, ASCII,
// until then), and without ZOLU_THREADS the installed platform's CPUs. A ZOLU_EFFORT other
// than 0, 1 or 2, or a ZOLU_THREADS that is no whole number from 1 on, is a problem.
Settings readSettings();

// How a compression runs.
struct CompressOptions {
    std::int32_t planners = 0;  // threads planning the codec's blocks ahead
    std::int32_t effort = 0;    // 0 .. 2: how hard the codec looks for smaller containers
    bool checked = true;        // the container is checked before it takes its name
    CheckOptions check;
    std::string temporaryFolder;  // Settings::temporaryFolder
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
    // `write` and `keepDamaged`, the rest as they are by default.
    static ExpandOptions of(bool write, bool keepDamaged) {
        ExpandOptions options;
        options.write = write;
        options.keepDamaged = keepDamaged;
        return options;
    }
    // false: `zolu t`, which expands the container only to tell whether it is whole.
    bool write = true;
    // A container found damaged leaves what it expanded to under the output name (with the
    // same message and status), for recovery.
    bool keepDamaged = false;
    // The format line ("Sampling rate: ...") is printed; not when many are tested.
    bool formatLine = true;
    std::string temporaryFolder;  // Settings::temporaryFolder
};

// Both take the source after unifySlashes and the destination, or null without one.
void compressCommand(const std::string& source, const std::string* destination,
                     const CompressOptions& options);
void expandCommand(const std::string& source, const std::string* destination,
                   const ExpandOptions& options);
// `zolu t` of the containers and folders (walked for *.zol at any depth) `names`: each
// tested as expandCommand tests one, then a summary when there is more than one. Ends the
// command with the first failure's status when any container is not whole.
void testCommand(const std::vector<std::string>& names, const std::string& temporaryFolder);

// The status a command line that ended with `status` exits with, once standard output is
// written: a failed write there (`zolu c song.wav >/dev/full`) is reported on standard
// error and turns a success into numbered error 005.
int finishOutput(int status);
// Ends the command with `status` through the platform.
[[noreturn]] void endCommand(int status);
// Prints `text` to standard output and ends the command with status -1: the driver's
// own input errors.
[[noreturn]] void inputError(const std::string& text);
// What a command writes.
enum class Product { kContainer, kWav };
// Ends the command, before any work, when `output` is a name the command could not
// finish under (too long for its file system, a directory) or the file `input` is
// (under any name, through a hard or symbolic link): writing it would destroy the
// input while it is read. Nor does it replace what the user cannot have meant to lose: a
// socket or a block device, a file its owner made read-only (as gzip and cp refuse), or a
// file of another kind than `product` (`c` replaces only an older container, `e`
// anything but a container: what a shell makes of `zolu c *.wav` or `zolu e *.zol`).
// Returns whether `output` is a FIFO or a character device, written into as a pipe is.
bool requireUsableOutput(const std::string& input, const std::string& output, Product product);
// Ends the command, before any work, when standard output is the file `input` (as with
// `zolu e x.zol - >> x.zol`).
void requireOutputIsNotInput(const std::string& input);
// The permission bits of the file `name`; none when it cannot be looked up or is no
// regular file. The output of a command gets its source's, as gzip and flac do.
std::optional<std::uint32_t> permissionsOf(const std::string& name);
void givePermissions(const std::string& name, const std::optional<std::uint32_t>& bits);
// The modification time of the file `name` leads to; none when it cannot be looked up.
std::optional<FileTime> modificationTime(const std::string& name);
// Gives the finished output `name` the time of its source, as gzip and flac do, so that
// c then e gives back the WAV's time with its bytes. A file system that keeps no such
// time costs nothing the command was asked for, so a refusal passes in silence.
void giveTime(const std::string& name, const std::optional<FileTime>& time);
// Refuses to write `finalName` because its directory takes no new file (none may be
// created there, or it does not exist), naming that directory; status -1 as inputError.
[[noreturn]] void refuseDirectory(const std::string& finalName);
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
