// "-" as a standard stream, and pipes and FIFOs as sources: the built program run
// through a shell's pipelines, judged by the bytes that come out of the far end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli_fixture.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

// Big enough to fill a pipe several times over and to be coded in many runs, with a
// trailing chunk so that the bytes after the samples go through the pipe too.
const std::string kSong = riff(fmtChunk(2, 44100, 16) + chunk("data", signalBytes(600000)) +
                               chunk("LIST", "after the samples"));

class Pipes : public ::testing::Test {
  protected:
    void SetUp() override {
        put("song.wav", kSong);
        ASSERT_EQ(runProgram({zoluBinary(), "c", "song.wav"}, RunOptions{dir.path()}).status, 0);
        container = get("song.zol");
    }
    // Runs `script` in /bin/sh in the scratch directory, with "zolu" standing for the
    // built program.
    RunResult shell(const std::string& script) {
        return runProgram({"/bin/sh", "-c", "zolu=" + zoluBinary() + "; " + script},
                          RunOptions{dir.path()});
    }
    RunResult zolu(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
        std::vector<std::string> argv = {zoluBinary()};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options{dir.path()};
        options.input = input;
        return runProgram(argv, options);
    }
    void put(const std::string& name, std::string_view bytes) { writeFile(dir / name, bytes); }
    std::string get(const std::string& name) { return readFile(dir / name); }
    std::vector<std::string> files() { return listDir(dir.path()); }

    TempDir dir;
    std::string container;
};

TEST_F(Pipes, ExpansionToStandardOutputWritesTheWavAndNothingElse) {
    RunResult r = zolu({"e", "song.zol", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == kSong) << r.out.size() << " bytes";
    // Every console line went to standard error instead.
    EXPECT_EQ(r.err.substr(0, kBanner.size()), kBanner);
    EXPECT_NE(r.err.find("Sampling rate: 44100,  Sample size: 16, Stereo.\n"), std::string::npos);
    // No temporary file, and no file called "-".
    EXPECT_EQ(files(), (std::vector<std::string>{"song.wav", "song.zol"}));
}

TEST_F(Pipes, ExpansionReadsStandardInputAndFifos) {
    ASSERT_EQ(::mkfifo((dir / "fifo.zol").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    struct Row {
        std::string script;
        std::string output;
    };
    const Row rows[] = {
        {"cat song.zol | $zolu e - > got.wav", "got.wav"},
        {"cat song.zol | $zolu e - - | cat > got.wav", "got.wav"},
        {"$zolu e - got.wav < song.zol", "got.wav"},
        {"cat song.zol > fifo.zol & $zolu e fifo.zol got.wav", "got.wav"},
        // A FIFO without ".zol" is read as it is: a look at its first bytes would take them.
        {"cat song.zol > pipe & $zolu e pipe", "pipe.wav"},
        {"$zolu e /dev/stdin got.wav < song.zol", "got.wav"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        RunResult r = shell(row.script);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(get(row.output) == kSong);
        std::remove((dir / row.output).c_str());
    }
}

TEST_F(Pipes, ExpansionOfACutStreamFails) {
    // The last hundred bytes are missing: the coder's bits run out in its last samples.
    put("cut.zol", container.substr(0, container.size() - 100));
    RunResult r = shell("cat cut.zol | $zolu e - got.wav");
    EXPECT_EQ(r.status, 250);
    EXPECT_NE(r.out.find("ERROR 006: Unable to read from file 'standard input'."),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fileExists(dir / "got.wav"));
}

TEST_F(Pipes, StandardOutputThatCannotBeWrittenFails) {
    struct Row {
        std::string script;
        int status;
    };
    const Row rows[] = {
        {"$zolu e song.zol - > /dev/full", 251},
        // The reader goes after ten bytes: SIGPIPE ends the run as it ends any program.
        {"{ $zolu e song.zol -; echo $? > status; } | head -c 10 > /dev/null; exit $(cat status)",
         141},
        // With SIGPIPE ignored the write fails instead.
        {"trap '' PIPE; { $zolu e song.zol -; echo $? > status; } | head -c 10 >/dev/null; "
         "exit $(cat status)",
         251},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        RunResult r = shell(row.script);
        EXPECT_EQ(r.status, row.status) << r.err;
        if (row.status == 251) {
            EXPECT_NE(r.err.find("ERROR 005: Unable to write to file 'standard output'."),
                      std::string::npos)
                << r.err;
        }
    }
}

TEST_F(Pipes, CompressionReadsStandardInputAndFifos) {
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const char* scripts[] = {
        "cat song.wav | $zolu c - got.zol",
        "$zolu c - got.zol < song.wav",
        "cat song.wav > pipe & $zolu c pipe got.zol",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        RunResult r = shell(script);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(get("got.zol") == container);
        // The spool went with the run.
        EXPECT_EQ(files(), (std::vector<std::string>{"got.zol", "pipe", "song.wav", "song.zol"}));
    }
}

// Pipes from sox and ffmpeg write a WAV before they know its length: the data size is
// 0xFFFFFFFF, or whatever was planned when fewer samples come. What arrives is coded by
// the rules of a file, and gives back what arrived.
TEST_F(Pipes, CompressionOfAPipeWhoseDataSizeIsNotWhatArrives) {
    const std::string samples = signalBytes(100001);
    const std::string head = "RIFF" + le32(0xFFFFFFFF) + "WAVE" + fmtChunk(2, 48000, 16);
    const std::string wavs[] = {
        head + chunk("data", samples, 0xFFFFFFFF),
        head + chunk("data", samples, 400000),
        head + chunk("data", samples, 0x7FFFFFFF) + "trailing bytes",
    };
    for (const std::string& wav : wavs) {
        put("piped.wav", wav);
        RunResult r = shell("cat piped.wav | $zolu c - got.zol && $zolu e got.zol back.wav");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(get("back.wav") == wav);
        // The same container as the same bytes in a file give.
        ASSERT_EQ(zolu({"c", "piped.wav", "file.zol"}).status, 0);
        EXPECT_TRUE(get("got.zol") == get("file.zol"));
    }
}

TEST_F(Pipes, CompressionToStandardOutputWritesTheContainerAndNothingElse) {
    const char* scripts[] = {
        "$zolu c song.wav - | cat > got.zol",
        "cat song.wav | $zolu c - - | cat > got.zol",
        "$zolu c - < song.wav > got.zol",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        RunResult r = shell(script);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(get("got.zol") == container);
        EXPECT_NE(r.err.find("600000 -> "), std::string::npos) << r.err;
        EXPECT_EQ(files(), (std::vector<std::string>{"got.zol", "song.wav", "song.zol"}));
    }
    RunResult full = zolu({"c", "song.wav", "-"});
    EXPECT_TRUE(full.out == container);
    EXPECT_EQ(full.err.substr(0, kBanner.size()), kBanner);
}

TEST_F(Pipes, StandardOutputThatCannotBeWrittenFailsTheCompression) {
    const std::string scripts[] = {
        "$zolu c song.wav - > /dev/full",
        "cat song.wav | $zolu c - - > /dev/full",
        "trap '' PIPE; { $zolu c song.wav -; echo $? > status; } | head -c 10 >/dev/null; "
        "exit $(cat status)",
    };
    for (const std::string& script : scripts) {
        SCOPED_TRACE(script);
        RunResult r = shell(script);
        EXPECT_EQ(r.status, 251);
        EXPECT_NE(r.err.find("ERROR 005: Unable to write to file 'standard output'."),
                  std::string::npos)
            << r.err;
        std::remove((dir / "status").c_str());
        EXPECT_EQ(files(), (std::vector<std::string>{"song.wav", "song.zol"}));
    }
}

TEST_F(Pipes, AFileNamedDashIsReachedWithItsDirectory) {
    put("-", container);
    RunResult r = zolu({"e", "./-", "got.wav"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(get("got.wav") == kSong);
    std::remove((dir / "-").c_str());
    ASSERT_EQ(zolu({"e", "song.zol", "./-"}).status, 0);
    EXPECT_TRUE(get("-") == kSong);
}

}  // namespace
}  // namespace zolu::testing
