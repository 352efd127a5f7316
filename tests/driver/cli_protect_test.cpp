// What the command line must not destroy: a file of the other kind where a shell's
// pattern put a destination, a device node or a FIFO, a file its owner made read-only,
// and the input itself behind standard output. Each refusal comes before any work, with
// status 255 and a message that names the file; and an output gets its source's
// permission bits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "driver/driver.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

std::uint32_t permissions(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// `zolu` followed by `rest` as a shell runs it (its redirections included).
RunResult shell(const std::string& rest, const std::string& cwd) {
    std::string line = "'";
    line += zoluBinary();
    line += "' ";
    line += rest;
    return runProgram({"/bin/sh", "-c", line}, {cwd});
}

// A WAV with samples, so that a replaced file would show.
const std::string kSong = riff(fmtChunk(1, 8000, 16) + chunk("data", signalBytes(20000)));

TEST_F(Cli, NamesFromAPatternDoNotReplaceAFileOfTheOtherKind) {
    put("a.wav", kSong);
    put("b.wav", kSong + "b");
    RunResult r = zolu({"c", "a.wav", "b.wav"});  // zolu c *.wav
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.out.ends_with(
        "ERROR: Output file b.wav is not a container: zolu c replaces only an older container.\n"))
        << r.out;
    EXPECT_EQ(get("b.wav"), kSong + "b");

    ASSERT_EQ(zolu({"c", "a.wav", "a.zol"}).status, 0);
    ASSERT_EQ(zolu({"c", "b.wav", "b.zol"}).status, 0);
    const std::string b = get("b.zol");
    r = zolu({"e", "a.zol", "b.zol"});  // zolu e *.zol
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(
        r.out.ends_with("ERROR: Output file b.zol is a container: zolu e does not replace "
                        "one.\n"))
        << r.out;
    EXPECT_EQ(get("b.zol"), b);
    EXPECT_EQ(files(), (std::vector<std::string>{"a.wav", "a.zol", "b.wav", "b.zol"}));

    // What a command writes still replaces an older one of its kind, and an empty file.
    EXPECT_EQ(zolu({"c", "b.wav", "a.zol"}).status, 0);
    EXPECT_EQ(get("a.zol"), b);
    EXPECT_EQ(zolu({"e", "a.zol", "a.wav"}).status, 0);
    EXPECT_EQ(get("a.wav"), kSong + "b");
    put("empty.zol", "");
    put("empty.wav", "");
    EXPECT_EQ(zolu({"c", "a.wav", "empty.zol"}).status, 0);
    EXPECT_EQ(zolu({"e", "a.zol", "empty.wav"}).status, 0);
    EXPECT_EQ(get("empty.wav"), kSong + "b");
}

TEST_F(Cli, AFifoOrADeviceIsWrittenIntoAndNeverReplaced) {
    put("song.wav", kSong);
    ASSERT_EQ(zolu({"c", "song.wav"}).status, 0);
    const std::string container = get("song.zol");

    RunResult r = zolu({"e", "song.zol", "/dev/null"});
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";
    r = zolu({"c", "song.wav", "/dev/null"});
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";

    // A FIFO's reader gets the product as a pipe's would, and the FIFO stays one.
    for (const char* command : {"e", "c"}) {
        SCOPED_TRACE(command);
        const std::string fifo = dir / "fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::string got;
        std::thread reader([&] { got = readFile(fifo); });
        r = zolu({command, command[0] == 'e' ? "song.zol" : "song.wav", "fifo"});
        reader.join();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(got == (command[0] == 'e' ? kSong : container))
            << "the FIFO took " << got.size() << " bytes";
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
        ::unlink(fifo.c_str());
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"song.wav", "song.zol"}));
}

// /dev/stdout is a link to the process's standard output: a rename onto it would replace
// the machine's link with a file. It is standard output, as "-" is; another such name of an
// open file that leads to a file is refused.
TEST_F(Cli, TheSystemsNamesOfStandardOutputAreStandardOutput) {
    put("song.wav", kSong);
    ASSERT_EQ(zolu({"c", "song.wav"}).status, 0);
    const std::string container = get("song.zol");
    struct stat st {};
    for (const std::string& line : {std::string("e song.zol /dev/stdout > out.wav"),
                                    std::string("c song.wav /dev/stdout > out.zol"),
                                    std::string("e song.zol /proc/self/fd/1 > out.wav")}) {
        SCOPED_TRACE(line);
        const RunResult r = shell(line, dir.path());
        const bool link = ::lstat("/dev/stdout", &st) == 0 && S_ISLNK(st.st_mode);
        if (!link) {
            // Put the machine's link back before anything else reads it.
            ::unlink("/dev/stdout");
            ASSERT_EQ(::symlink("/proc/self/fd/1", "/dev/stdout"), 0);
        }
        EXPECT_TRUE(link) << "/dev/stdout was replaced";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(line[0] == 'e' ? get("out.wav") == kSong : get("out.zol") == container);
    }
    const RunResult r = shell("e song.zol /dev/stderr 2> err.wav", dir.path());
    EXPECT_EQ(r.status, 255);
    ASSERT_EQ(::lstat("/dev/stderr", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "/dev/stderr was replaced";
}

TEST_F(Cli, AReadOnlyFileIsNotReplacedAndOutputsTakeTheirSourcesBits) {
    put("song.wav", kSong);
    ASSERT_EQ(::chmod((dir / "song.wav").c_str(), 0600), 0);
    ASSERT_EQ(zolu({"c", "song.wav"}).status, 0);
    EXPECT_EQ(permissions(dir / "song.zol"), 0600u) << "the WAV's bits go to the container";
    ASSERT_EQ(::chmod((dir / "song.zol").c_str(), 0440), 0);
    ASSERT_EQ(zolu({"e", "song.zol", "back.wav"}).status, 0);
    EXPECT_EQ(permissions(dir / "back.wav"), 0440u) << "the container's bits go to the WAV";

    const std::string container = get("song.zol");
    RunResult r = zolu({"c", "song.wav"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(
        r.out.ends_with("ERROR: Output file song.zol is read-only: zolu replaces no file "
                        "its owner made read-only.\n"))
        << r.out;
    EXPECT_EQ(get("song.zol"), container);
    EXPECT_EQ(permissions(dir / "song.zol"), 0440u);
    r = zolu({"e", "song.zol", "back.wav"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("ERROR: Output file back.wav is read-only"), std::string::npos) << r.out;
    EXPECT_EQ(files(), (std::vector<std::string>{"back.wav", "song.wav", "song.zol"}));
}

// The shell opens standard output before zolu runs: `>>` and `1<>` point it at the input.
TEST_F(Cli, StandardOutputThatIsTheInputIsRefused) {
    put("song.wav", kSong);
    ASSERT_EQ(zolu({"c", "song.wav"}).status, 0);
    const std::string container = get("song.zol");
    for (const std::string& line :
         {std::string("e song.zol - >> song.zol"), std::string("e song.zol - 1<> song.zol"),
          std::string("c song.wav - >> song.wav")}) {
        SCOPED_TRACE(line);
        const RunResult r = shell(line, dir.path());
        EXPECT_EQ(r.status, 255);
        const std::string input = line[0] == 'e' ? "song.zol" : "song.wav";
        EXPECT_NE(r.err.find("ERROR: Standard output is the input file " + input + ".\n"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(get("song.zol"), container);
    EXPECT_EQ(get("song.wav"), kSong);
    // Standard output that is another file is written as ever.
    const RunResult r = shell("e song.zol - > out.wav", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("out.wav"), kSong);
}

// `zolu t a.zol b.zol` tests both, and folders are walked for containers: one line for
// each, a summary, and status 0 only when every one is whole.
TEST_F(Cli, TestTakesManyContainersAndFolders) {
    put("song.wav", kSong);
    ASSERT_EQ(zolu({"c", "song.wav", "a.zol"}).status, 0);
    std::string damaged = get("a.zol");
    damaged[damaged.size() - 5] = static_cast<char>(damaged[damaged.size() - 5] ^ 1);
    std::filesystem::create_directories(dir / "box/inner");
    put("box/b.zol", get("a.zol"));
    put("box/inner/c.zol", get("a.zol"));
    put("box/notes.txt", "not a container");

    RunResult r = zolu({"t", "a.zol", "box"});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* name : {"a.zol", "box/b.zol", "box/inner/c.zol"}) {
        EXPECT_NE(r.out.find(std::string("The container ") + name + " is whole.\n"),
                  std::string::npos)
            << name << "\n"
            << r.out;
    }
    EXPECT_TRUE(r.out.ends_with("Tested 3 containers: 3 whole, 0 are not.\n")) << r.out;
    EXPECT_EQ(r.out.find("Sampling rate"), std::string::npos) << "one line a container";

    put("box/inner/c.zol", damaged);
    r = zolu({"t", "box", "a.zol"});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("ERROR: The container box/inner/c.zol is damaged near byte "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("The container a.zol is whole.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("Tested 3 containers: 2 whole, 1 is not.\n")) << r.out;

    r = zolu({"t", "a.zol", "missing.zol"});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.out.ends_with("Tested 2 containers: 1 whole, 1 is not.\n")) << r.out;
}

// Standard input that cannot be a WAV is not copied to its end first (/dev/zero would fill
// the disk); a folder that takes no file still lets `c - -` run, its copy of standard
// input kept in TMPDIR.
TEST_F(Cli, StandardInputIsLookedAtBeforeItIsKept) {
    RunOptions options{dir.path()};
    options.input = "/dev/zero";
    RunResult r = runProgram({zoluBinary(), "c", "-", "out.zol"}, options);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Not a wave file!");
    EXPECT_TRUE(files().empty());
}

TEST(StandardInputKept, InTheTemporaryFolderWhenTheWorkingOneTakesNoFile) {
    ScopedMemoryPlatform p;
    const std::string wav = riff(fmtChunk(1, 8000, 16) + chunk("data", signalBytes(3000)));
    *p.mem.input = toBytes(wav);
    p.mem.onCreate = [&](const std::string& name) {
        p.mem.failCreates = !name.starts_with("/tmp/");
    };
    EXPECT_EQ(runZolu({"zolu", "c", "-", "-"}), 0) << p.mem.err;
    EXPECT_TRUE(fromBytes(*p.mem.output).starts_with("ZOL1RIFF"));
    EXPECT_TRUE(p.mem.files.empty()) << "the kept copy stayed";
}

// A data chunk that declares more than arrives (as a writer into a pipe declares it) is
// counted in the statistics line as what arrived; an empty output name is refused first.
TEST_F(Cli, StatisticsCountWhatArrivedAndAnEmptyNameIsRefused) {
    const std::string samples = signalBytes(4000);
    put("pipe.wav", riff(fmtChunk(1, 8000, 16) + chunk("data", samples, 0xFFFFFFFF)));
    RunResult r = zolu({"c", "pipe.wav"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n\n4000 -> "), std::string::npos) << r.out;
    for (const char* command : {"c", "e"}) {
        r = zolu({command, command[0] == 'c' ? "pipe.wav" : "pipe.zol", ""});
        EXPECT_EQ(r.status, 255) << command;
        EXPECT_TRUE(r.out.ends_with("ERROR: The output file name is empty.\n")) << r.out;
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"pipe.wav", "pipe.zol"}));
}

// The destination's folder renamed during a run: the complete temporary file went with it,
// and the run, which cannot give it its name, removes it there and says so.
TEST_F(Cli, AFolderMovedDuringARunKeepsNoTemporaryFile) {
    put("song.wav", riff(fmtChunk(2, 44100, 16) + chunk("data", signalBytes(24000000, 4))));
    ASSERT_EQ(zolu({"c", "song.wav"}).status, 0);
    for (const char* command : {"c", "e"}) {
        SCOPED_TRACE(command);
        std::filesystem::create_directories(dir / "out");
        const std::string destination = command[0] == 'c' ? "out/song.zol" : "out/song.wav";
        const int pid = startProgram(
            {zoluBinary(), command, command[0] == 'c' ? "song.wav" : "song.zol", destination},
            RunOptions{dir.path()}, dir / "run.out", dir / "run.err");
        // Once the temporary file is there, its folder goes elsewhere.
        bool moved = false;
        for (int i = 0; i < 20000 && !moved; ++i) {
            if (!listDir(dir / "out").empty()) {
                std::filesystem::rename(dir / "out", dir / "moved");
                moved = true;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        const int status = waitProgram(pid);
        ASSERT_TRUE(moved) << "the run ended before its folder could be moved";
        // The name it was to take is gone with the folder (c's check, which reads the
        // volume again by its name, finds that out first).
        EXPECT_TRUE(status == 253 || status == 250) << status << readFile(dir / "run.out");
        EXPECT_TRUE(listDir(dir / "moved").empty()) << "the temporary file stayed";
        EXPECT_NE(readFile(dir / "run.out")
                      .find("Its folder was moved meanwhile; the temporary "
                            "file was removed from "),
                  std::string::npos)
            << readFile(dir / "run.out");
        std::filesystem::remove_all(dir / "moved");
    }
}

}  // namespace
}  // namespace zolu::testing
