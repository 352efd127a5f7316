// Several commands at once in one directory: their temporary files all want the same
// name beside their targets, so each must take its own and leave the others' alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace zolu::testing {
namespace {

constexpr int kEach = 4;  // compressions, and as many expansions, all at once
constexpr int kRounds = 3;

std::string input(int i) {
    // Different sizes and formats, so the commands end at different moments.
    std::uint32_t channels = 1 + static_cast<std::uint32_t>(i % 2);
    std::uint32_t bits = i % 3 == 0 ? 8 : 16;
    return riff(fmtChunk(channels, 22050, bits) +
                chunk("data", signalBytes(150000 + 20000 * static_cast<std::size_t>(i),
                                          static_cast<std::uint32_t>(i) + 1)) +
                chunk("LIST", std::string("INFO") + static_cast<char>('0' + i)));
}

// "s0", "s1", ...: built by appending, which g++ 12 does not misread as an overlapping copy.
std::string stem(int i) {
    std::string s = "s";
    s.append(std::to_string(i));
    return s;
}

TEST(Concurrency, EightCommandsInOneDirectoryAllGiveTheirOwnResult) {
    TempDir dir;
    // What each container must be, from commands run one at a time.
    std::vector<std::string> wavs, containers;
    for (int i = 0; i < 2 * kEach; ++i) {
        std::string name = stem(i);
        wavs.push_back(input(i));
        writeFile(dir / (name + ".wav"), wavs.back());
        RunResult r = runProgram({zoluBinary(), "c", name + ".wav"}, {dir.path()});
        ASSERT_EQ(r.status, 0) << r.out;
        containers.push_back(readFile(dir / (name + ".zol")));
    }
    // Commands 0..3 compress again; 4..7 expand containers that exist already.
    for (int i = kEach; i < 2 * kEach; ++i) {
        std::string name = stem(i);
        std::remove((dir / (name + ".wav")).c_str());
    }
    TempDir logs;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<int> pids;
        for (int i = 0; i < 2 * kEach; ++i) {
            std::string name = stem(i);
            std::vector<std::string> argv =
                i < kEach ? std::vector<std::string>{zoluBinary(), "c", name + ".wav"}
                          : std::vector<std::string>{zoluBinary(), "e", name + ".zol"};
            pids.push_back(
                startProgram(argv, {dir.path()}, logs / (name + ".out"), logs / (name + ".err")));
        }
        for (int i = 0; i < 2 * kEach; ++i) {
            std::string name = stem(i);
            EXPECT_EQ(waitProgram(pids[static_cast<std::size_t>(i)]), 0)
                << name << ": " << readFile(logs / (name + ".out"));
        }
        for (int i = 0; i < 2 * kEach; ++i) {
            std::string name = stem(i);
            EXPECT_TRUE(readFile(dir / (name + ".zol")) == containers[static_cast<std::size_t>(i)])
                << name << ".zol";
            EXPECT_TRUE(readFile(dir / (name + ".wav")) == wavs[static_cast<std::size_t>(i)])
                << name << ".wav";
        }
        std::vector<std::string> expected;
        for (int i = 0; i < 2 * kEach; ++i) {
            expected.push_back(stem(i) + ".wav");
            expected.push_back(stem(i) + ".zol");
        }
        EXPECT_EQ(listDir(dir.path()), expected) << "no temporary file stays behind";
    }
}

}  // namespace
}  // namespace zolu::testing
