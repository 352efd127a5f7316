// Signals that end a run, sent to the built program part-way through a compression and an
// expansion: the run ends by that signal as a shell sees it, its temporary file is gone and
// an older file under the destination's name is as it was. A limit on file sizes, which
// the system enforces with a signal as well, is a refused write like a full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace zolu::testing {
namespace {

namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::seconds(60);

// A WAV large enough that each command runs for a good part of a second after its
// temporary file appears (about 0.4 s to expand, on one core, in a Release build), and
// its container.
struct Material {
    Material() {
        RunResult g = runProgram({wavgenBinary(), "--frames", "5000000", dir / "song.wav"},
                                 RunOptions{dir.path()});
        if (g.status != 0) throw std::runtime_error("wavgen failed: " + g.err);
        RunResult c =
            runProgram({zoluBinary(), "c", "song.wav", "good.zol"}, RunOptions{dir.path()});
        if (c.status != 0) throw std::runtime_error("compression failed: " + c.out);
    }
    TempDir dir;
};

const Material& material() {
    static const Material m;
    return m;
}

// One command of the table: what it reads, what it writes.
struct Command {
    const char* name;
    std::vector<std::string> args;  // after the program's name
    std::string destination;        // holds olderFile(destination) before the run
};

// The files a run starts from: the inputs of both commands and an older destination.
std::vector<std::string> prepare(const TempDir& work, const Command& command) {
    fs::copy_file(material().dir / "song.wav", work / "song.wav");
    fs::copy_file(material().dir / "good.zol", work / "good.zol");
    writeFile(work / command.destination, olderFile(command.destination));
    return listDir(work.path());
}

// Waits until `dir` holds a temporary file on its way to `finalName`; false when the
// process `pid` ends first (or takes unreasonably long).
bool waitForTemporaryFile(const std::string& dir, const std::string& finalName, int pid) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : listDir(dir)) {
            if (masked(name) == maskedTemporary(finalName)) return true;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

const Command kCommands[] = {
    {"compress", {"c", "song.wav"}, "song.zol"},
    {"expand", {"e", "good.zol", "out.wav"}, "out.wav"},
};

TEST(Interrupted, EachEndingSignalEndsTheRunByItselfAndLeavesNoTemporaryFile) {
    const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
    for (const Command& command : kCommands) {
        for (int sig : signals) {
            SCOPED_TRACE(std::string(command.name) + " sent " + ::strsignal(sig));
            TempDir work, capture;
            const std::vector<std::string> before = prepare(work, command);
            std::vector<std::string> argv = {zoluBinary()};
            argv.insert(argv.end(), command.args.begin(), command.args.end());
            const int pid =
                startProgram(argv, RunOptions{work.path()}, capture / "out", capture / "err");
            const bool midRun = waitForTemporaryFile(work.path(), command.destination, pid);
            ::kill(pid, sig);
            const int status = waitStatus(pid);
            ASSERT_TRUE(midRun) << "the run ended before the signal could be sent";
            ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
            EXPECT_EQ(WTERMSIG(status), sig);
            EXPECT_EQ(listDir(work.path()), before);
            EXPECT_EQ(readFile(work / command.destination), olderFile(command.destination));
        }
    }
}

// timeout(1) ends a command that runs too long with SIGTERM; its timer is made to run out
// at once (SIGALRM) while the command is busy.
TEST(Interrupted, TimeoutEndsTheRunAndLeavesNoTemporaryFile) {
    for (const Command& command : kCommands) {
        SCOPED_TRACE(command.name);
        TempDir work, capture;
        const std::vector<std::string> before = prepare(work, command);
        std::vector<std::string> argv = {"/usr/bin/timeout", "600", zoluBinary()};
        argv.insert(argv.end(), command.args.begin(), command.args.end());
        const int pid =
            startProgram(argv, RunOptions{work.path()}, capture / "out", capture / "err");
        const bool midRun = waitForTemporaryFile(work.path(), command.destination, pid);
        ::kill(pid, SIGALRM);
        const int status = waitStatus(pid);
        ASSERT_TRUE(midRun) << "the run ended before its time ran out";
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 124) << "timeout's own status for a command it ended";
        EXPECT_EQ(listDir(work.path()), before);
        EXPECT_EQ(readFile(work / command.destination), olderFile(command.destination));
    }
}

// Under nohup the hangup is ignored from the start, and stays so: the run completes.
TEST(Interrupted, HangupIgnoredByNohupLetsTheRunComplete) {
    TempDir work, capture;
    const Command& compress = kCommands[0];
    prepare(work, compress);
    const int pid = startProgram({"/usr/bin/nohup", zoluBinary(), "c", "song.wav"},
                                 RunOptions{work.path()}, capture / "out", capture / "err");
    const bool midRun = waitForTemporaryFile(work.path(), compress.destination, pid);
    ::kill(pid, SIGHUP);
    const int status = waitStatus(pid);
    ASSERT_TRUE(midRun) << "the run ended before the signal could be sent";
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(work / "song.zol"), readFile(work / "good.zol"));
    EXPECT_EQ(listDir(work.path()), (std::vector<std::string>{"good.zol", "song.wav", "song.zol"}));
}

// A file size limit (ulimit -f) with SIGXFSZ at its default, which would end the process
// at the first write beyond the limit and leave the temporary file: the refused write is
// reported as such, at once, as on a full disk without a terminal.
TEST(FileSizeLimit, RefusedWriteEndsTheRunWithItsNumberedError) {
    for (const Command& command : kCommands) {
        SCOPED_TRACE(command.name);
        TempDir work;
        const std::vector<std::string> before = prepare(work, command);
        std::vector<std::string> argv = {zoluBinary()};
        argv.insert(argv.end(), command.args.begin(), command.args.end());
        RunOptions limited{work.path(), 1 << 20};
        limited.ignoreFileSizeSignal = false;
        RunResult r = runProgram(argv, limited);
        EXPECT_EQ(r.status, 251) << r.out.substr(0, 2000);
        EXPECT_TRUE(masked(r.out).ends_with("\nERROR 005: Unable to write to file '" +
                                            maskedTemporary(command.destination) + "'.\n"))
            << r.out.substr(0, 2000);
        EXPECT_EQ(r.out.find("\n-> "), std::string::npos) << "nothing is asked";
        EXPECT_EQ(listDir(work.path()), before);
        EXPECT_EQ(readFile(work / command.destination), olderFile(command.destination));
    }
}

}  // namespace
}  // namespace zolu::testing
