// The progress row on a real terminal: the built program run on a pseudo-terminal that
// is its controlling terminal and its standard error, standard output going to a file,
// in the terminal's foreground or as a background job under `stty tostop`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "support/test_support.h"

extern char** environ;

namespace zolu::testing {
namespace {

// What the child reports when the program was stopped by the terminal.
constexpr int kStopped = 99;

struct TerminalRun {
    std::string drawn;  // every byte the terminal received
    int status = -1;    // the exit status; kStopped when the terminal stopped it
};

struct TerminalOptions {
    std::string cwd;
    std::string outPath;  // standard output
    unsigned short columns = 80;
    std::string locale;       // LC_ALL for the program
    bool background = false;  // in a process group of its own, not the terminal's
};

// Runs `argv` with a fresh pseudo-terminal as controlling terminal and standard error;
// none where the system has no pseudo-terminals to give. A background run happens in a
// child of the session leader, which reports a stop as kStopped (and kills the job)
// instead of leaving it hanging.
std::optional<TerminalRun> runOnTerminal(const std::vector<std::string>& argv,
                                         const TerminalOptions& o) {
    TerminalRun run;
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return std::nullopt;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ::close(master);
        return std::nullopt;
    }
    const std::string slaveName = ::ptsname(master);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = o.columns;
    ::ioctl(master, TIOCSWINSZ, &size);

    // Everything the child needs is made before the fork.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LC_", 3) != 0 && std::strncmp(*e, "LANG", 4) != 0)
            env.emplace_back(*e);
    }
    env.emplace_back("LC_ALL=" + o.locale);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        // The first terminal a session leader opens becomes its controlling terminal,
        // with the leader's group in the foreground.
        int slave = ::open(slaveName.c_str(), O_RDWR);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(o.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (slave < 0 || in < 0 || out < 0 || ::chdir(o.cwd.c_str()) != 0) ::_exit(127);
        termios modes{};
        ::tcgetattr(slave, &modes);
        modes.c_lflag |= TOSTOP;
        ::tcsetattr(slave, TCSANOW, &modes);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(slave, 2);
        ::close(slave);
        if (!o.background) {
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::setpgid(job, job);
        int status = 0;
        ::waitpid(job, &status, WUNTRACED);
        if (WIFSTOPPED(status)) {
            ::kill(job, SIGKILL);
            ::waitpid(job, &status, 0);
            ::_exit(kStopped);
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    }
    // Read until every holder of the terminal's other side is gone (EIO).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        run.drawn.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    ::close(master);
    return run;
}

// The rows of `drawn`: what each "\r" starts and "\x1b[K" ends.
std::vector<std::string> rowsOf(const std::string& drawn) {
    std::vector<std::string> rows;
    std::size_t at = 0;
    while (at < drawn.size()) {
        EXPECT_EQ(drawn[at], '\r') << "at byte " << at;
        std::size_t end = drawn.find("\x1b[K", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a row without its clearing end";
            break;
        }
        rows.push_back(drawn.substr(at + 1, end - at - 1));
        at = end + 3;
    }
    return rows;
}

std::size_t columnsOf(const std::string& row) {
    std::size_t n = 0;
    for (char c : row) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

struct TerminalCase {
    const char* name;
    std::string locale;
    unsigned short columns;
    bool background;
};

class Terminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(Terminal, ProgressIsOneFittedRowInTheForegroundOnly) {
    const TerminalCase& c = GetParam();
    TempDir dir;
    // Two megabytes of samples: 245 refreshes of the row, a hundred percent steps.
    writeFile(dir / "big.wav", riff(fmtChunk(2, 44100, 16) + chunk("data", signalBytes(2000000))));
    std::optional<TerminalRun> ran =
        runOnTerminal({zoluBinary(), "c", "big.wav", "out.zol"},
                      {dir.path(), dir / "stdout", c.columns, c.locale, c.background});
    if (!ran) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
    const TerminalRun& run = *ran;
    ASSERT_EQ(run.status, 0) << (run.status == kStopped ? "stopped by the terminal" : "");
    EXPECT_NE(readFile(dir / "stdout").find("Compressed  - big.wav"), std::string::npos);
    if (c.background) {
        EXPECT_EQ(run.drawn, "") << "a background job leaves the terminal alone";
        return;
    }
    EXPECT_EQ(run.drawn.find('\n'), std::string::npos) << "one line, drawn over and over";
    std::vector<std::string> rows = rowsOf(run.drawn);
    ASSERT_GE(rows.size(), 50u);
    EXPECT_LE(rows.size(), 101u) << "a row per percent and the clearing one at most";
    EXPECT_EQ(rows.back(), "") << "cleared for the finished line";
    for (const std::string& row : rows) {
        ASSERT_LE(columnsOf(row), c.columns - 1u) << row;
    }
    const std::string& last = rows[rows.size() - 2];
    EXPECT_NE(last.find("big.wav"), std::string::npos) << last;
    EXPECT_EQ(last.substr(last.size() - 4), " 99%") << last;
    const bool utf8 = c.locale != "C";
    EXPECT_EQ(last.find("\u2588") != std::string::npos, utf8) << last;
    if (!utf8) {
        for (unsigned char b : run.drawn) ASSERT_LT(b, 0x80) << "plain ASCII without UTF-8";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Progress, Terminal,
    ::testing::Values(TerminalCase{"AsciiAtFortyColumns", "C", 40, false},
                      TerminalCase{"Utf8AtFiftyColumns", "C.UTF-8", 50, false},
                      TerminalCase{"Utf8AtEightyColumns", "C.UTF-8", 80, false},
                      TerminalCase{"BackgroundJobUnderTostop", "C.UTF-8", 80, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zolu::testing
