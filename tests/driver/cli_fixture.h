// The command line as a user meets it: the built program run in a scratch directory,
// judged by its exit status, its output and the files it leaves. What the tests of the
// command line share: the fixture that runs it, and the inputs and outputs they compare.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace zolu::testing {

inline const std::string kBanner =
    "Standalone BRAXO v2.00 audio compressor (v1.01).\n"
    "zolu 1.1.0: lossless compression of PCM WAV files, byte for byte.\n\n";

// The usage line and the line after it, for a command line that is not one.
inline const std::string kUsage =
    "ZOLU c|e source [destination]\n     zolu t container...; zolu --help says more.\n";

// A WAV whose data chunk is empty: it round-trips whatever the codec does.
inline const std::string kEmptyWav = riff(fmtChunk(2, 44100, 16) + chunk("data", ""));

// What an older file under a container's name holds, to be seen again after a run.
inline const std::string kOldContainer = olderFile("song.zol");

class Cli : public ::testing::Test {
  protected:
    RunResult zolu(const std::vector<std::string>& args, std::uint64_t fileSizeLimit = 0) {
        std::vector<std::string> argv = {zoluBinary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, RunOptions{dir.path(), fileSizeLimit});
    }
    void put(const std::string& name, std::string_view bytes) { writeFile(dir / name, bytes); }
    std::string get(const std::string& name) { return readFile(dir / name); }
    std::vector<std::string> files() { return listDir(dir.path()); }

    TempDir dir;
};

}  // namespace zolu::testing
