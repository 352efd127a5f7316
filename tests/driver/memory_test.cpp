// Memory in the size of a WAV's parts: a compression holds little of any of them, and
// one that runs out of memory ends with an error and leaves nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace zolu::testing {
namespace {

// The sanitizers' runtimes reserve far more address space than any limit here.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimitsApply = false;
#else
constexpr bool kLimitsApply = true;
#endif

constexpr std::uint64_t kMiB = 1 << 20;

// A WAV whose LIST chunk of `listBytes` zeros is a hole in the file, then a second of
// stereo sound and a few bytes after it.
void writeSparseWav(const std::string& path, std::uint32_t listBytes) {
    const std::string head = riff(fmtChunk(2, 44100, 16)).substr(0, 12 + 8 + 16);
    const std::string sound = chunk("data", signalBytes(176400)) + chunk("junk", "after");
    std::string header = head;
    std::ofstream out(path, std::ios::binary);
    const std::uint32_t riffSize =
        static_cast<std::uint32_t>(head.size() - 8 + 8 + listBytes + sound.size());
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<char>(riffSize >> (8 * i));
    out << header << "LIST";
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>(listBytes >> (8 * i)));
    out.seekp(static_cast<std::streamoff>(listBytes), std::ios::cur);
    out << sound;
}

bool sameFiles(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::string p(kMiB, '\0'), q(kMiB, '\0');
    for (;;) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || p.compare(0, static_cast<std::size_t>(x.gcount()), q, 0,
                                                  static_cast<std::size_t>(y.gcount())) != 0) {
            return false;
        }
        if (x.gcount() == 0) return true;
    }
}

class Memory : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kLimitsApply) GTEST_SKIP() << "address-space limits do not fit the sanitizers";
        // Five threads: the planners and the check's workers all run.
        ::setenv("ZOLU_THREADS", "5", 1);
    }
    void TearDown() override { ::unsetenv("ZOLU_THREADS"); }
    TempDir dir;
};

// Today's bound is 120 MB for a header twice that size, which a compression that held its
// header would need in full.
TEST_F(Memory, ALongHeaderIsNotHeld) {
    writeSparseWav(dir / "in.wav", 256 * kMiB);
    const RunOptions limited{dir.path(), 0, 120 * kMiB};
    const RunResult c = runProgram({zoluBinary(), "c", "in.wav", "in.zol"}, limited);
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    const RunResult e = runProgram({zoluBinary(), "e", "in.zol", "out.wav"}, limited);
    ASSERT_EQ(e.status, 0) << e.out << e.err;
    EXPECT_TRUE(sameFiles(dir / "in.wav", dir / "out.wav"));
}

// Too little memory for the command at all: an error of zolu's own, nothing left behind.
TEST_F(Memory, RunningOutIsAnErrorThatKeepsNothing) {
    writeSparseWav(dir / "in.wav", 1 * kMiB);
    int failed = 0;
    for (const std::uint64_t limit : {8 * kMiB, 24 * kMiB, 40 * kMiB}) {
        const RunResult c =
            runProgram({zoluBinary(), "c", "in.wav", "in.zol"}, RunOptions{dir.path(), 0, limit});
        if (c.status == 0) {  // it fitted after all
            ::unlink((dir / "in.zol").c_str());
            continue;
        }
        ++failed;
        EXPECT_EQ(c.status, 255) << limit << ": " << c.out << c.err;
        EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"in.wav"}) << limit;
    }
    EXPECT_GT(failed, 0) << "every limit was enough";
}

}  // namespace
}  // namespace zolu::testing
