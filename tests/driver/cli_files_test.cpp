// The files a command of the command line leaves when it succeeds: its source's time on
// its output, an older output replaced, and other runs' files in the directory, even
// those of a run at the same time, left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

// The modification time of a real file, to the nanosecond.
timespec modified(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

void setModified(const std::string& path, std::int64_t seconds, long nanoseconds) {
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST_F(Cli, EachOutputTakesItsSourcesModificationTime) {
    put("a.wav", kEmptyWav);
    setModified(dir / "a.wav", 981173106, 123456789);  // 2001-02-03
    ASSERT_EQ(zolu({"c", "a.wav"}).status, 0);
    EXPECT_EQ(modified(dir / "a.zol").tv_sec, 981173106);
    EXPECT_EQ(modified(dir / "a.zol").tv_nsec, 123456789);
    ASSERT_EQ(zolu({"e", "a.zol", "back.wav"}).status, 0);
    EXPECT_EQ(modified(dir / "back.wav").tv_sec, 981173106) << "c then e gives the time back";
    EXPECT_EQ(modified(dir / "back.wav").tv_nsec, 123456789);
    // The container's own time, not the one it was made with, goes to the WAV.
    setModified(dir / "a.zol", 1234567890, 0);
    ASSERT_EQ(zolu({"e", "a.zol", "back.wav"}).status, 0);
    EXPECT_EQ(modified(dir / "back.wav").tv_sec, 1234567890);
}

TEST_F(Cli, ExistingFilesAreReplacedOnSuccess) {
    put("song.wav", kEmptyWav);
    put("song.zol", kOldContainer);
    ASSERT_EQ(zolu({"c", "song.wav"}).status, 0);
    EXPECT_EQ(get("song.zol").substr(0, 4), "ZOL1");
    put("song.wav", "older output");
    ASSERT_EQ(zolu({"e", "song.zol"}).status, 0);
    EXPECT_EQ(get("song.wav"), kEmptyWav);
    EXPECT_EQ(files(), (std::vector<std::string>{"song.wav", "song.zol"}));
}

TEST_F(Cli, TemporaryFileOfAnotherCompressionIsLeftAlone) {
    put("song.wav", kEmptyWav);
    put(".song.zol.zolu-AbCd12", "somebody else's work");
    ASSERT_EQ(zolu({"c", "song.wav"}).status, 0);
    EXPECT_EQ(get(".song.zol.zolu-AbCd12"), "somebody else's work");
    EXPECT_EQ(files(), (std::vector<std::string>{".song.zol.zolu-AbCd12", "song.wav", "song.zol"}));
}

TEST_F(Cli, NamesPlantedInASharedDirectoryCannotBlockEitherCommand) {
    // Another user of the directory takes every name a fixed scheme would try.
    put("~Temp.tmp", "planted");
    for (int n = 1; n < 1000; ++n) put("~Temp-" + std::to_string(n) + ".tmp", "planted");
    put("song.wav", kEmptyWav);
    RunResult c = zolu({"c", "song.wav"});
    ASSERT_EQ(c.status, 0) << c.out;
    RunResult e = zolu({"e", "song.zol", "back.wav"});
    ASSERT_EQ(e.status, 0) << e.out;
    EXPECT_EQ(get("back.wav"), kEmptyWav);
    EXPECT_EQ(files().size(), 1003u);
}

TEST_F(Cli, TwoCompressionsAtOnceInOneDirectory) {
    // Large header chunks keep both runs busy long enough to overlap.
    std::string a =
        riff(fmtChunk(1, 8000, 8) + chunk("LIST", std::string(3000000, 'a')) + chunk("data", ""));
    std::string b =
        riff(fmtChunk(1, 8000, 8) + chunk("LIST", std::string(3000000, 'b')) + chunk("data", ""));
    put("a.wav", a);
    put("b.wav", b);
    TempDir capture;
    RunOptions options{dir.path(), 0};
    int pa = startProgram({zoluBinary(), "c", "a.wav"}, options, capture / "ao", capture / "ae");
    int pb = startProgram({zoluBinary(), "c", "b.wav"}, options, capture / "bo", capture / "be");
    EXPECT_EQ(waitProgram(pa), 0);
    EXPECT_EQ(waitProgram(pb), 0);
    EXPECT_EQ(get("a.zol").substr(4, a.size()), a);
    EXPECT_EQ(get("b.zol").substr(4, b.size()), b);
    EXPECT_EQ(files(), (std::vector<std::string>{"a.wav", "a.zol", "b.wav", "b.zol"}));
}

}  // namespace
}  // namespace zolu::testing
