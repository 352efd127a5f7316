// Volumes end to end: the built program on a real, small file system that fills up,
// answered through a pseudo-terminal the way a user at the keyboard answers it.
//
// The small disk is a tmpfs mounted for each test (this needs root, as in CI); where
// mounting is not allowed the tests that need it are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace zolu::testing {
namespace {

namespace fs = std::filesystem;

// Only hangs fail on time; every run normally ends far sooner.
constexpr auto kHangTimeout = std::chrono::seconds(20);
constexpr std::size_t kDiskSize = 256 * 1024;

const std::string kInsertNextDisk = "-> Insert next disk and press a key.";
const std::string kDiskStillFull =
    "-> Disk doesn't have enough free space. Insert next disk and press a key.";
const std::string kStartingNextVolume = "-> Starting next volume.";
const std::string kInsertVolume1 = "-> Insert volume 1 and press a key.";

std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

// A tmpfs of `bytes` mounted on a fresh directory for the lifetime of the object.
class SmallDisk {
  public:
    explicit SmallDisk(std::size_t bytes) {
        std::string pattern = (fs::temp_directory_path() / "zolu-disk-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            why_ = std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        ::rmdir(path_.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
    bool mounted_ = false;
    std::string why_;
};

#define REQUIRE_SMALL_DISK(disk)                                                    \
    if (!(disk).mounted()) {                                                        \
        GTEST_SKIP() << "cannot mount a tmpfs for the small disk (" << (disk).why() \
                     << "); these tests need root";                                 \
    }

// Takes every file off `from` into `to`, as a user takes a full disk out: copied, since
// the two lie on different file systems, then removed.
void takeOut(const std::string& from, const std::string& to) {
    for (const auto& name : listDir(from)) {
        fs::copy_file(from + "/" + name, to + "/" + name, fs::copy_options::overwrite_existing);
        fs::remove(from + "/" + name);
    }
}

// Waits for `pid`; its exit status as a shell shows it (128 + the signal that ended it),
// or nullopt (after killing it) when it hangs.
std::optional<int> waitUnlessHung(int pid) {
    auto deadline = std::chrono::steady_clock::now() + kHangTimeout;
    int status = 0;
    while (true) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        }
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct TerminalRun {
    std::optional<int> status;  // nullopt: it hung and was killed
    std::string screen;         // everything the program showed on its terminal
};

// Runs `argv` in `cwd` with a fresh pseudo-terminal as its controlling terminal and its
// standard input, output and error, so that it prompts and reads keys as on a console.
// After every piece of output, `react` sees the whole screen so far and returns the keys
// to type (often none). The program's process id goes to *child before it starts.
TerminalRun runOnTerminal(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::function<std::string(const std::string&)>& react,
                          int* child = nullptr) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    char slaveName[128];
    if (::ptsname_r(master, slaveName, sizeof slaveName) != 0) {
        throw std::runtime_error("no pseudo-terminal name");
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid > 0 && child != nullptr) *child = pid;
    if (pid == 0) {
        // A new session whose controlling terminal is the slave, so /dev/tty is it.
        ::setsid();
        int slave = ::open(slaveName, O_RDWR);
        if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(127);
        // Keys reach the program one by one from the start, also one typed before it
        // switches the terminal to reading single keys.
        termios t{};
        ::tcgetattr(slave, &t);
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        ::tcsetattr(slave, TCSANOW, &t);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        if (slave > 2) ::close(slave);
        ::close(master);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::execv(args[0], args.data());
        ::_exit(127);
    }

    TerminalRun run;
    auto deadline = std::chrono::steady_clock::now() + kHangTimeout;
    bool hung = false;
    while (true) {
        if (std::chrono::steady_clock::now() > deadline) {
            hung = true;
            break;
        }
        pollfd p{master, POLLIN, 0};
        int ready = ::poll(&p, 1, 50);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char chunk[4096];
        ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO: the program has closed the terminal, it has ended
        run.screen.append(chunk, static_cast<std::size_t>(n));
        std::string keys = react(run.screen);
        if (!keys.empty() && ::write(master, keys.data(), keys.size()) < 0) break;
    }
    if (hung) ::kill(pid, SIGKILL);
    run.status = waitUnlessHung(pid);
    if (hung) run.status.reset();
    ::close(master);
    return run;
}

// A reaction for runOnTerminal that types one key for every new occurrence of any of
// `prompts`, after `beforeKey(k)` has run for the k-th of them (counted from 0).
std::function<std::string(const std::string&)> answerEach(
    std::vector<std::string> prompts, std::function<void(std::size_t)> beforeKey) {
    return [prompts = std::move(prompts), beforeKey = std::move(beforeKey),
            answered = std::size_t{0}](const std::string& screen) mutable {
        std::size_t shown = 0;
        for (const auto& p : prompts) shown += countOf(screen, p);
        std::string keys;
        for (; answered < shown; ++answered) {
            beforeKey(answered);
            keys += ' ';
        }
        return keys;
    };
}

std::string makeWav(const std::string& dir, const std::string& frames) {
    std::string wav = dir + "/in.wav";
    RunResult r =
        runProgram({wavgenBinary(), "--signal", "noise", "--frames", frames, wav}, RunOptions{});
    if (r.status != 0) throw std::runtime_error("wavgen failed: " + r.err);
    return wav;
}

// The names of a set of `count` volumes, sorted: song.q01, song.q02, ..., song.zol.
std::vector<std::string> volumeSet(std::size_t count) {
    std::vector<std::string> names{"song.zol"};
    for (std::size_t n = 1; n < count; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "song.q%02zu", n);
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class VolumeEndToEnd : public ::testing::Test {
  protected:
    TempDir work;  // input, and the shelf that receives the disks taken out
    SmallDisk disk{kDiskSize};
};

TEST_F(VolumeEndToEnd, FullDiskContinuesAfterAKeyAndTheSetExpandsByteForByte) {
    REQUIRE_SMALL_DISK(disk);
    // Noise barely compresses: about 585 KiB of container, three disks of 256 KiB.
    std::string wav = makeWav(work.path(), "150000");
    std::string shelf = work / "shelf";
    fs::create_directory(shelf);

    // The first key comes with the disk still full: the program must ask again. From
    // then on the full disk is taken out before the key, as on a swap.
    TerminalRun c = runOnTerminal({zoluBinary(), "c", wav, "song.zol"}, disk.path(),
                                  answerEach({kInsertNextDisk, kDiskStillFull}, [&](std::size_t k) {
                                      if (k > 0) takeOut(disk.path(), shelf);
                                  }));
    ASSERT_TRUE(c.status.has_value()) << "compression hung; screen:\n" << c.screen;
    ASSERT_EQ(*c.status, 0) << c.screen;
    takeOut(disk.path(), shelf);

    std::vector<std::string> names = listDir(shelf);
    ASSERT_GE(names.size(), 3u) << c.screen;
    EXPECT_EQ(names, volumeSet(names.size()));  // nothing else, no temporary file
    std::size_t changes = names.size() - 1;
    EXPECT_EQ(countOf(c.screen, kInsertNextDisk), changes);
    EXPECT_EQ(countOf(c.screen, kDiskStillFull), 1u);
    EXPECT_EQ(countOf(c.screen, kStartingNextVolume), changes);
    // The refused key comes between the first prompt and the first new volume.
    std::size_t first = c.screen.find(kInsertNextDisk);
    std::size_t again = c.screen.find(kDiskStillFull);
    EXPECT_LT(first, again);
    EXPECT_LT(again, c.screen.find(kStartingNextVolume));
    for (const auto& name : names) {
        EXPECT_LE(fs::file_size(shelf + "/" + name), kDiskSize) << name;
    }

    RunResult e = runProgram({zoluBinary(), "e", "song.zol", "out.wav"}, RunOptions{shelf});
    ASSERT_EQ(e.status, 0) << e.out;
    EXPECT_EQ(countOf(e.out, kStartingNextVolume), changes);
    EXPECT_TRUE(readFile(shelf + "/out.wav") == readFile(wav)) << "expanded file differs";
}

TEST_F(VolumeEndToEnd, MissingVolumeIsWaitedForOnTheTerminal) {
    REQUIRE_SMALL_DISK(disk);
    std::string wav = makeWav(work.path(), "100000");
    std::string shelf = work / "shelf";
    fs::create_directory(shelf);
    TerminalRun c = runOnTerminal(
        {zoluBinary(), "c", wav, "song.zol"}, disk.path(),
        answerEach({kInsertNextDisk}, [&](std::size_t) { takeOut(disk.path(), shelf); }));
    ASSERT_TRUE(c.status.has_value() && *c.status == 0) << c.screen;
    takeOut(disk.path(), shelf);
    ASSERT_TRUE(fileExists(shelf + "/song.q01")) << c.screen;

    // Volume 1 is elsewhere; it is brought back only after the second prompt.
    std::string away = work / "song.q01";
    fs::rename(shelf + "/song.q01", away);
    TerminalRun e = runOnTerminal({zoluBinary(), "e", "song.zol", "out.wav"}, shelf,
                                  answerEach({kInsertVolume1}, [&](std::size_t k) {
                                      if (k == 1) fs::rename(away, shelf + "/song.q01");
                                  }));
    ASSERT_TRUE(e.status.has_value()) << "expansion hung; screen:\n" << e.screen;
    ASSERT_EQ(*e.status, 0) << e.screen;
    EXPECT_EQ(countOf(e.screen, kInsertVolume1), 2u);
    EXPECT_TRUE(readFile(shelf + "/out.wav") == readFile(wav)) << "expanded file differs";
}

TEST_F(VolumeEndToEnd, FullDiskWithoutTerminalFailsAtOnceAndKeepsTheOlderContainer) {
    REQUIRE_SMALL_DISK(disk);
    std::string wav = makeWav(work.path(), "100000");
    const std::string older = olderFile("song.zol");
    writeFile(disk / "song.zol", older);
    int pid = startProgram({zoluBinary(), "c", wav, "song.zol"}, RunOptions{disk.path()},
                           work / "out", work / "err");
    std::optional<int> status = waitUnlessHung(pid);
    ASSERT_TRUE(status.has_value()) << "compression without a terminal hung";
    std::string out = readFile(work / "out");
    EXPECT_EQ(*status, 251) << out.substr(0, 2000);
    // Not asked (nobody could answer), and not once for every word coded after the disk
    // filled: the first refused write ends the run with its message.
    EXPECT_EQ(countOf(out, kInsertNextDisk), 0u) << out.substr(0, 2000);
    EXPECT_LT(out.size(), 1000u);
    // It says the disk is full, and names the container, not the temporary file.
    const std::string error =
        "\nERROR 005: Unable to write to file 'song.zol'.\nThe disk is full.\n";
    EXPECT_TRUE(out.ends_with(error)) << out.substr(0, 2000);
    EXPECT_EQ(listDir(disk.path()), std::vector<std::string>{"song.zol"});
    EXPECT_EQ(readFile(disk / "song.zol"), older);
}

// A run on the terminal that ends at a prompt for the next disk: by Ctrl-C typed there, by
// a signal sent from outside, or by one sent while the next volume is being written. The
// older files under the volumes' names are back, the volumes still on the disk are gone,
// and a volume the user took away to make room is named as the failed run's.
struct AbortCase {
    const char* name;
    std::string key;  // typed at the last prompt; empty: `signal` is sent instead
    int signal;
    bool takeAway;      // at the first prompt, volume 0 goes to the shelf before the key
    bool whileWriting;  // the signal comes after "Starting next volume", not at a prompt
};

void PrintTo(const AbortCase& c, std::ostream* os) {
    *os << c.name;
}

class VolumeAbort : public ::testing::TestWithParam<AbortCase> {
  protected:
    TempDir work;
    SmallDisk disk{kDiskSize};
};

TEST_P(VolumeAbort, PutsTheOlderFilesBackAndRemovesTheVolumesOnTheDisk) {
    REQUIRE_SMALL_DISK(disk);
#if defined(__SANITIZE_THREAD__)
    // Its runtime holds a signal back until the call it arrives in returns, and the read of
    // the key at the prompt returns only with a key.
    GTEST_SKIP() << "a signal at the prompt waits for a key under ThreadSanitizer";
#endif
    const AbortCase& c = GetParam();
    // About 585 KiB of container: three disks, two prompts.
    std::string wav = makeWav(work.path(), "150000");
    std::string shelf = work / "shelf";
    fs::create_directory(shelf);
    const std::string olderZol = olderFile("song.zol");
    const std::string olderQ01 = "an older second volume";
    writeFile(disk / "song.zol", olderZol);
    writeFile(disk / "song.q01", olderQ01);
    int child = -1;
    std::size_t prompts = 0;
    bool sent = false;
    TerminalRun run = runOnTerminal(
        {zoluBinary(), "c", wav, "song.zol"}, disk.path(),
        [&](const std::string& screen) -> std::string {
            if (sent) return "";
            if (c.whileWriting && countOf(screen, kStartingNextVolume) > 0) {
                sent = true;
                ::kill(child, c.signal);
                return "";
            }
            if (countOf(screen, kInsertNextDisk) <= prompts) return "";
            ++prompts;
            if (c.takeAway && prompts == 1) {
                fs::copy_file(disk / "song.zol", shelf + "/song.zol");
                fs::remove(disk / "song.zol");
                return " ";
            }
            sent = true;
            if (!c.key.empty()) return c.key;
            ::kill(child, c.signal);
            return "";
        },
        &child);
    ASSERT_TRUE(run.status.has_value()) << "compression hung; screen:\n" << run.screen;
    EXPECT_EQ(*run.status, 128 + c.signal) << run.screen;
    EXPECT_TRUE(sent) << run.screen;
    EXPECT_EQ(listDir(disk.path()), (std::vector<std::string>{"song.q01", "song.zol"}))
        << run.screen;
    EXPECT_EQ(readFile(disk / "song.zol"), olderZol);
    EXPECT_EQ(readFile(disk / "song.q01"), olderQ01);
    const std::string note =
        "Volume song.zol was moved away before the run ended: it belongs to no container.";
    EXPECT_EQ(countOf(run.screen, note), c.takeAway ? 1u : 0u) << run.screen;
    EXPECT_EQ(listDir(shelf),
              c.takeAway ? std::vector<std::string>{"song.zol"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, VolumeAbort,
    ::testing::Values(AbortCase{"CtrlCAtTheFirstPrompt", "\x03", SIGINT, false, false},
                      AbortCase{"CtrlCAfterVolumeZeroWasTakenAway", "\x03", SIGINT, true, false},
                      AbortCase{"CtrlBackslashAtTheFirstPrompt", "\x1c", SIGQUIT, false, false},
                      AbortCase{"TermAtTheFirstPrompt", "", SIGTERM, false, false},
                      AbortCase{"HangupAfterVolumeZeroWasTakenAway", "", SIGHUP, true, false},
                      AbortCase{"TermWhileTheNextVolumeIsWritten", "", SIGTERM, true, true}),
    [](const auto& i) { return std::string(i.param.name); });

// Where a single-file container is cut off: nothing of it, inside the WAV header, and
// inside the coded samples (half of it).
struct Cut {
    const char* name;
    std::optional<std::size_t> length;  // nullopt: half the container
};

void PrintTo(const Cut& c, std::ostream* os) {
    *os << c.name;
}

class TruncatedContainer : public ::testing::TestWithParam<Cut> {};

TEST_P(TruncatedContainer, FailsAtOnceWithoutTerminalAndLeavesNoOutput) {
    TempDir work;
    std::string wav = makeWav(work.path(), "20000");
    RunResult c = runProgram({zoluBinary(), "c", wav, "full.zol"}, RunOptions{work.path()});
    ASSERT_EQ(c.status, 0) << c.out;
    std::string full = readFile(work / "full.zol");

    std::string dir = work / "cut";
    fs::create_directory(dir);
    writeFile(dir + "/cut.zol", full.substr(0, GetParam().length.value_or(full.size() / 2)));
    // startProgram reads standard input from /dev/null and starts a new session, so the
    // program has no controlling terminal, as under CI or cron.
    int pid =
        startProgram({zoluBinary(), "e", "cut.zol"}, RunOptions{dir}, work / "out", work / "err");
    std::optional<int> status = waitUnlessHung(pid);
    ASSERT_TRUE(status.has_value()) << "expansion without a terminal hung";
    std::string out = readFile(work / "out");
    EXPECT_EQ(*status, 254) << out;
    // Not asked for, as nobody could bring it; the error says which volume is missing.
    EXPECT_EQ(countOf(out, kInsertVolume1), 0u) << out;
    EXPECT_NE(out.find("\nERROR 002: Unable to open file named 'cut.q01'.\n"), std::string::npos)
        << out;
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"cut.zol"});
}

INSTANTIATE_TEST_SUITE_P(Volumes, TruncatedContainer,
                         ::testing::Values(Cut{"empty", 0}, Cut{"in_header", 20},
                                           Cut{"in_samples", std::nullopt}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zolu::testing
