// Real recordings: every file of the real-audio set compresses to exactly the
// expected container, expands back byte for byte and passes `zolu t`. The set is built by
// ../shared/corpus/make-corpus.sh into $CORPUS_DIR/dev (default /var/cache/zol-corpus).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "support/test_support.h"

namespace zolu::testing {
namespace {

// An empty CORPUS_DIR counts as unset. "/dev" is appended in either case, so CORPUS_DIR=/data
// gives /data/dev.
std::string corpusDir() {
    const char* env = std::getenv("CORPUS_DIR");
    return std::string(env != nullptr && *env != 0 ? env : "/var/cache/zol-corpus") + "/dev";
}

// name.zol -> expected SHA-256 of the container.
std::map<std::string, std::string> expectedHashes() {
    // Reading stops at the first entry that is not hash, name, decimal size; a file that cannot be
    // opened gives an empty map, which fails the lookup in the test instead of skipping it.
    std::map<std::string, std::string> hashes;
    std::ifstream in(sourceDir() + "/tests/data/conformance/corpus/containers.sha256");
    std::string hash, name;
    // Not used afterwards: it is read so that the next round starts at the following hash.
    std::uint64_t size = 0;
    while (in >> hash >> name >> size) hashes[name] = hash;
    return hashes;
}

// The file goes in on standard input, and the digest is what sha256sum prints before the first
// space. If the pipe or the read fails the result is empty, which matches no listed digest.
std::string sha256Of(const std::string& path) {
    std::string cmd = "sha256sum < '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return {};
    char buf[128] = {};
    std::string out = std::fgets(buf, sizeof buf, p) != nullptr ? buf : "";
    pclose(p);
    return out.substr(0, out.find(' '));
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, CompressesToTheExpectedContainerAndBack) {
    const std::string name = GetParam();
    const std::string wav = corpusDir() + "/" + name + ".wav";
    // Checked before the hashes, so a set that was not built skips while a recording without a
    // listed hash fails.
    if (!fileExists(wav)) {
        GTEST_SKIP() << "real-audio set not built (" << wav
                     << " missing): run ../shared/corpus/make-corpus.sh";
    }
    auto hashes = expectedHashes();
    // Must precede hashes[...] below, which would insert an empty string for a missing name.
    ASSERT_TRUE(hashes.count(name + ".zol")) << "no expected hash for " << name;
    TempDir dir;
    RunResult c = runProgram({zoluBinary(), "c", wav, "x.zol"}, {dir.path()});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_EQ(sha256Of(dir / "x.zol"), hashes[name + ".zol"]) << name;
    RunResult e = runProgram({zoluBinary(), "e", "x.zol", "back.wav"}, {dir.path()});
    ASSERT_EQ(e.status, 0) << e.out << e.err;
    EXPECT_TRUE(readFile(dir / "back.wav") == readFile(wav)) << name << " does not come back";
    RunResult t = runProgram({zoluBinary(), "t", "x.zol"}, {dir.path()});
    EXPECT_EQ(t.status, 0) << t.out << t.err;
}

// Each name is also the test's suffix, as in
// Dev/Corpus.CompressesToTheExpectedContainerAndBack/speech_22k, so it must be unique and hold
// only letters, digits and underscores. A new one also needs its .zol entry in containers.sha256.
INSTANTIATE_TEST_SUITE_P(Dev, Corpus,
                         ::testing::Values("chunks_list_id3", "crash_24bit_48k", "drums_mono_48k",
                                           "drums_stereo_flac", "fade_to_silence",
                                           "guitar_mono_44k", "music_loops_flac",
                                           "music_orchestral_vorbis", "music_soul_vorbis",
                                           "sfx_u8_11k", "speech_22k", "speech_u8_11k"),
                         [](const auto& param) { return param.param; });

}  // namespace
}  // namespace zolu::testing
