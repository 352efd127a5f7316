// Shared helpers for the tests: an installed MemoryPlatform, exit capture, running
// the built programs as a user would, temporary directories and WAV bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory_platform.h"
#include "platform/platform.h"

namespace zolu::testing {

// Installs a fresh MemoryPlatform for the lifetime of the object.
class ScopedMemoryPlatform {
  public:
    ScopedMemoryPlatform() : previous_(setPlatform(&mem)) {}
    ~ScopedMemoryPlatform() { setPlatform(previous_); }
    ScopedMemoryPlatform(const ScopedMemoryPlatform&) = delete;
    ScopedMemoryPlatform& operator=(const ScopedMemoryPlatform&) = delete;
    MemoryPlatform mem;

  private:
    Platform* previous_;
};

// Runs `fn`; returns the status it ended the command with, or nullopt if it returned.
std::optional<int> exitStatusOf(const std::function<void()>& fn);

// `text` with the random part of every temporary file name in it (".zolu-" and six
// letters or digits) shown as "######", so that it compares with a fixed text.
std::string masked(std::string text);
// A name temporaryName gives for `finalName`, as `masked` shows it.
std::string maskedTemporary(const std::string& finalName);

// What an older file of `name` holds before a run that may replace it: the first bytes
// of a container for a ".zol" name (zolu c replaces only a container), text otherwise.
std::string olderFile(const std::string& name);

// Reads a whole real file (empty when missing).
std::string readFile(const std::string& path);
// Writes `bytes` to a real file, replacing it.
void writeFile(const std::string& path, std::string_view bytes);
bool fileExists(const std::string& path);
// The names in a real directory, sorted.
std::vector<std::string> listDir(const std::string& path);

// A fresh directory under the system's temporary directory, removed with everything
// in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// How a program run ended, as a shell shows it.
struct RunResult {
    int status = -1;  // the eight-bit exit status; -1 when killed by a signal
    std::string out;  // standard output
    std::string err;  // standard error
};

struct RunOptions {
    std::string cwd;                      // working directory of the program
    std::uint64_t fileSizeLimit = 0;      // when not 0, files cannot grow beyond it
    std::uint64_t addressSpaceLimit = 0;  // when not 0, the program's memory is held to it
    // With a file size limit: SIGXFSZ is ignored, so that a write beyond the limit fails
    // with EFBIG, as a shell with its default of killing the process would not have it.
    // false leaves SIGXFSZ at that default, to the program's own handling.
    bool ignoreFileSizeSignal = true;
    std::string input = "/dev/null";  // the file (or FIFO) that is its standard input
};

// Runs `argv` (argv[0] is the program's path) with options.input as standard input and
// waits for it.
// The program starts as from a shell: no controlling terminal, no signal blocked, the
// signals that end a run at their default actions (whatever the test runner set).
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options);
// Starts it without waiting; returns the process id for waitProgram.
int startProgram(const std::vector<std::string>& argv, const RunOptions& options,
                 const std::string& outPath, const std::string& errPath);
int waitProgram(int pid);
// Waits for `pid` and returns its raw wait status (WIFSIGNALED and the like); -1 on error.
int waitStatus(int pid);

// The built zolu and wavgen, and the source tree.
std::string zoluBinary();
std::string wavgenBinary();
std::string sourceDir();

// Little-endian fields and RIFF pieces, as byte strings.
std::string le16(std::uint32_t v);
std::string le32(std::uint32_t v);
// A chunk: identifier, size field (the body's length unless `declared` is given), body.
std::string chunk(std::string_view id, std::string_view body,
                  std::optional<std::uint32_t> declared = std::nullopt);
// The 16-byte PCM fmt chunk.
std::string fmtChunk(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits);
// "RIFF", the size of what follows, "WAVE", then `chunks` as they are.
std::string riff(std::string_view chunks);
// A deterministic test signal: `count` bytes of a noisy tone, the same for every seed.
std::string signalBytes(std::size_t count, std::uint32_t seed = 1);

MemoryPlatform::Bytes toBytes(std::string_view s);
std::string fromBytes(const MemoryPlatform::Bytes& b);

}  // namespace zolu::testing
