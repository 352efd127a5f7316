// "-" as a standard stream, and pipes and FIFOs as sources: the built program run
// through a shell's pipelines, judged by the bytes that come out of the far end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"

namespace zolu::testing {
namespace {

const std::string kBanner =
    "Standalone BRAXO v2.00 audio compressor (v1.01).\n"
    "Lossless compression of PCM WAV files, byte for byte.\n\n";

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
