// ZOLU_EFFORT from the command line's side: 0 or unset writes the usual container, 1 and
// 2 smaller ones that expand to the same WAV, anything else is refused before any work;
// and the settings hold only the command that uses them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace zolu::testing {
namespace {

// Compresses song.wav with the variable set through env, so only the child sees it and the test's
// own environment stays as it was. A null effort means unset, which is a different case from "",
// set but empty.
RunResult compressAt(const TempDir& dir, const char* effort, const std::string& out) {
    std::vector<std::string> argv;
    if (effort != nullptr) {
        argv = {"/usr/bin/env", std::string("ZOLU_EFFORT=") + effort};
    } else {
        // Removes a value that the shell running the tests may have exported.
        argv = {"/usr/bin/env", "-u", "ZOLU_EFFORT"};
    }
    argv.insert(argv.end(), {zoluBinary(), "c", "song.wav", out});
    return runProgram(argv, {dir.path()});
}

TEST(EffortSetting, EveryEffortExpandsToTheSameWav) {
    TempDir dir;
    const std::string wav = riff(fmtChunk(2, 22050, 16) + chunk("data", signalBytes(400000)));
    writeFile(dir / "song.wav", wav);
    ASSERT_EQ(compressAt(dir, nullptr, "unset.zol").status, 0);
    const std::string plain = readFile(dir / "unset.zol");
    // Each size becomes the bound for the next, so the order of the list matters: 0 must equal the
    // unset container, 1 must be smaller than 0, and 2 smaller than 1.
    std::size_t previous = plain.size();
    for (const char* effort : {"0", "1", "2"}) {
        const std::string name = std::string("e") + effort + ".zol";
        const RunResult r = compressAt(dir, effort, name);
        ASSERT_EQ(r.status, 0) << effort << r.out;
        const std::string container = readFile(dir / name);
        if (effort[0] == '0') {
            EXPECT_EQ(container, plain);
        } else {
            EXPECT_LT(container.size(), previous) << effort;
        }
        previous = container.size();
        // back.wav is written anew each round; the status must be checked first, or a copy left by
        // the round before could pass for this one.
        ASSERT_EQ(runProgram({zoluBinary(), "e", name, "back.wav"}, {dir.path()}).status, 0);
        EXPECT_TRUE(readFile(dir / "back.wav") == wav) << effort;
    }
}

TEST(EffortSetting, AnythingButZeroOneOrTwoIsRefused) {
    TempDir dir;
    writeFile(dir / "song.wav", riff(fmtChunk(1, 8000, 16) + chunk("data", signalBytes(4000))));
    for (const char* effort : {"3", "-1", "", "01", "1 ", " 1", "x", "9"}) {
        const RunResult r = compressAt(dir, effort, "out.zol");
        EXPECT_EQ(r.status, 255) << "'" << effort << "'";
        EXPECT_TRUE(r.out.ends_with("\nERROR: ZOLU_EFFORT must be 0, 1 or 2.\n"))
            << "'" << effort << "': " << r.out;
        EXPECT_FALSE(fileExists(dir / "out.zol")) << "'" << effort << "'";
    }
}

// A bad setting is a compression's business: expansion and testing use neither the
// effort nor the threads. When standard output carries a product, the refusal goes to
// standard error, never into the product.
TEST(Settings, OnlyTheCommandThatUsesThemIsHeldToThem) {
    TempDir dir;
    const std::string wav = riff(fmtChunk(1, 8000, 16) + chunk("data", signalBytes(4000)));
    writeFile(dir / "song.wav", wav);
    ASSERT_EQ(compressAt(dir, "0", "song.zol").status, 0);
    const std::vector<std::vector<std::string>> bad = {
        {"ZOLU_EFFORT="}, {"ZOLU_EFFORT=3"}, {"ZOLU_THREADS=abc"}, {"ZOLU_THREADS=0"}};
    for (const auto& setting : bad) {
        SCOPED_TRACE(setting[0]);
        RunResult r = runProgram({"/usr/bin/env", setting[0], zoluBinary(), "e", "song.zol", "-"},
                                 {dir.path()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == wav) << "standard output took " << r.out.size() << " bytes";
        r = runProgram({"/usr/bin/env", setting[0], zoluBinary(), "t", "song.zol"}, {dir.path()});
        EXPECT_EQ(r.status, 0) << r.out;
        r = runProgram({"/usr/bin/env", setting[0], zoluBinary(), "c", "song.wav", "-"},
                       {dir.path()});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "") << "a refusal went into the product";
        EXPECT_NE(r.err.find("\nERROR: ZOLU_"), std::string::npos) << r.err;
    }
    const RunResult r = runProgram(
        {"/usr/bin/env", "ZOLU_THREADS=abc", zoluBinary(), "c", "song.wav", "x.zol"}, {dir.path()});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.out.ends_with("\nERROR: ZOLU_THREADS must be a whole number from 1 on.\n"))
        << r.out;
    EXPECT_FALSE(fileExists(dir / "x.zol"));
}

}  // namespace
}  // namespace zolu::testing
