// The expected containers written by an independent implementation of the format:
// every one must come out of `zolu c` byte for byte, expand back to its WAV and pass
// `zolu t`.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace zolu::testing {
namespace {

namespace fs = std::filesystem;

std::string conformanceDir() {
    return sourceDir() + "/tests/data/conformance/small";
}

// Gives the stems of the .wav files, so "a.wav" becomes "a". They are sorted because
// directory_iterator promises no order. A missing directory gives an empty list, which the test
// turns into a skip.
std::vector<std::string> conformanceNames() {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error_code, a missing directory is just false; the iterator below would throw on it.
    if (!fs::is_directory(conformanceDir(), ec)) return names;
    for (const auto& entry : fs::directory_iterator(conformanceDir())) {
        if (entry.path().extension() == ".wav") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Conformance, SmallSetCompressesAndExpandsExactly) {
    std::vector<std::string> names = conformanceNames();
    // The fixtures are part of the repository: without them the test fails, it never skips.
    ASSERT_FALSE(names.empty()) << "no conformance files in " << conformanceDir();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TempDir dir;
        std::string wav = readFile(conformanceDir() + "/" + name + ".wav");
        std::string zol = readFile(conformanceDir() + "/" + name + ".zol");
        writeFile(dir / (name + ".wav"), wav);
        RunResult c = runProgram({zoluBinary(), "c", name + ".wav"}, RunOptions{dir.path(), 0});
        EXPECT_EQ(c.status, 0) << c.out;
        std::string made = readFile(dir / (name + ".zol"));
        EXPECT_EQ(made.size(), zol.size());
        EXPECT_TRUE(made == zol) << "container differs from the expected one";

        writeFile(dir / "expected.zol", zol);
        RunResult e =
            runProgram({zoluBinary(), "e", "expected.zol", "back.wav"}, RunOptions{dir.path(), 0});
        EXPECT_EQ(e.status, 0) << e.out;
        EXPECT_TRUE(readFile(dir / "back.wav") == wav) << "expansion differs from the WAV";
        RunResult t = runProgram({zoluBinary(), "t", "expected.zol"}, RunOptions{dir.path(), 0});
        EXPECT_EQ(t.status, 0) << t.out;
    }
}

}  // namespace
}  // namespace zolu::testing
