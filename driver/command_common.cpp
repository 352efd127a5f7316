// What both commands print and refuse.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/commands.h"
#include "driver/container.h"
#include "driver/names.h"
#include "platform/platform.h"
#include "stream/archive_stream.h"
#include "stream/error.h"

namespace zolu {

void endCommand(int status) {
    platform().exitProcess(status);
    std::abort();  // exitProcess never returns; this keeps the promise visible to the compiler
}

int finishOutput(int status) {
    if (platform().flushOut()) return status;
    // The files stay as the command left them: a container or WAV file that took its name
    // is complete. Only its report is lost, and a script must not take that for success.
    setErrorText(0, "standard output");
    platform().writeErr(formatError(kErrWrite) + "\n");
    return status != 0 ? status : kErrWrite;
}

void inputError(const std::string& text) {
    platform().writeOut(text);
    endCommand(-1);
}

namespace {

// Whether the file `name` begins as a container does; none when that cannot be told (it
// cannot be read, or it is empty, as mktemp makes it, and holds nothing to lose).
std::optional<bool> beginsAsContainer(const std::string& name) {
    std::unique_ptr<File> file = platform().openRead(name);
    if (!file || file->length() == 0) return std::nullopt;
    std::uint8_t head[sizeof kMagic] = {};
    const std::int64_t n = file->read(head, sizeof head);
    if (n < 0) return std::nullopt;
    return n == static_cast<std::int64_t>(sizeof head) &&
           std::memcmp(head, kMagic, sizeof head) == 0;
}

bool sameFile(const FileFacts& a, const FileFacts& b) {
    return a.device == b.device && a.inode == b.inode;
}

}  // namespace

bool requireUsableOutput(const std::string& input, const std::string& output, Product product) {
    Platform& p = platform();
    // The temporary file beside it has a short name and would be written in full
    // before the rename to this one failed.
    if (!p.nameFits(output)) {
        inputError("ERROR: Output file name " + output + " is too long for its file system.\n");
    }
    FileFacts out;
    if (!p.lookUp(output, &out)) return false;
    if (out.directory) inputError("ERROR: Output file " + output + " is a directory.\n");
    FileFacts in;
    if (p.lookUp(input, &in) && sameFile(in, out)) {
        inputError("ERROR: Output file " + output + " and input file " + input +
                   " are the same file.\n");
    }
    if (out.writesThrough) return true;
    if (namesOpenFile(output)) {
        // A rename would replace the link, not the file it leads to.
        inputError("ERROR: Output file " + output +
                   " names a file that is open already; name that file, or - for standard "
                   "output.\n");
    }
    if (out.stream) {
        inputError("ERROR: Output file " + output +
                   " is neither a file, a FIFO nor a character device.\n");
    }
    if ((out.permissions & 0200u) == 0) {
        inputError("ERROR: Output file " + output +
                   " is read-only: zolu replaces no file its owner made read-only.\n");
    }
    const std::optional<bool> container = beginsAsContainer(output);
    if (!container) return false;
    if (product == Product::kContainer && !*container) {
        inputError("ERROR: Output file " + output +
                   " is not a container: zolu c replaces only an older container.\n");
    }
    if (product == Product::kWav && *container) {
        inputError("ERROR: Output file " + output +
                   " is a container: zolu e does not replace one.\n");
    }
    return false;
}

void requireOutputIsNotInput(const std::string& input) {
    FileFacts out;
    FileFacts in;
    if (platform().lookUpStandardOutput(&out) && !out.stream && platform().lookUp(input, &in) &&
        sameFile(in, out)) {
        inputError("ERROR: Standard output is the input file " + input + ".\n");
    }
}

std::optional<std::uint32_t> permissionsOf(const std::string& name) {
    FileFacts facts;
    if (!platform().lookUp(name, &facts) || facts.directory || facts.stream) return std::nullopt;
    return facts.permissions;
}

void givePermissions(const std::string& name, const std::optional<std::uint32_t>& bits) {
    if (bits) platform().setPermissions(name, *bits);
}

std::optional<FileTime> modificationTime(const std::string& name) {
    FileFacts facts;
    if (!platform().lookUp(name, &facts)) return std::nullopt;
    return facts.modified;
}

void giveTime(const std::string& name, const std::optional<FileTime>& time) {
    if (time) platform().setModified(name, *time);
}

void refuseDirectory(const std::string& finalName) {
    std::string dir = directoryOf(finalName);
    if (dir.empty()) dir = "./";
    inputError("ERROR: Unable to create a file in directory " + dir + " for " + finalName + ".\n");
}

void requireData(WalkEnd end, const std::string& name) {
    switch (end) {
        case WalkEnd::kData:
            return;
        case WalkEnd::kNotRiff:
            platform().writeErr("Not a wave file!");
            endCommand(-1);
        case WalkEnd::kTruncated:
            inputError("ERROR: File " + name + " ends before its data chunk.\n");
    }
}

void requireCodableFormat(const WaveFormat& format, const std::string& name) {
    if (codableFormat(format)) return;
    inputError("ERROR: File " + name + " has " + std::to_string(format.channels) +
               " channels; only mono and stereo can be coded.\n");
}

std::string samplingLine(const WaveFormat& format) {
    return "Sampling rate: " + std::to_string(format.sampleRate) +
           ",  Sample size: " + std::to_string(format.bitsPerSample) + ", " +
           (format.channels == 1 ? "Mono.\n" : "Stereo.\n");
}

std::string statisticsLine(std::uint32_t dataSize, std::int64_t codedBytes,
                           std::uint16_t bitsPerSample) {
    // An empty data chunk has no ratio; it shows as 0.000 rather than nan.
    double bps = dataSize == 0 ? 0.0
                               : static_cast<double>(codedBytes) / static_cast<double>(dataSize) *
                                     static_cast<double>(bitsPerSample);
    char ratio[64];
    std::snprintf(ratio, sizeof ratio, "%01.3f", bps);
    return "\n\n" + std::to_string(dataSize) + " -> " + std::to_string(codedBytes) + " = " + ratio +
           "bps\n";
}

}  // namespace zolu
