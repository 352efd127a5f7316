/*
 * Runs programs in a child process with controlled input, limits and signals, captures their
 * output, and builds the files and WAV bytes they are tested on. A run goes through a fork to an
 * exec, with standard output and error sent to files in a temporary directory, which are read back
 * once the child has been waited for. A caller that starts a program without waiting must collect
 * it itself by process id. The WAV pieces are plain byte strings, nested from little-endian fields
 * to chunks to the RIFF whole.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zolu::testing {

namespace fs = std::filesystem;

// Catches ProcessExit alone, so another exception from `fn` reaches the test and fails it there.
std::optional<int> exitStatusOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ProcessExit& e) {
        return e.status;
    }
    return std::nullopt;
}

// The replacement is as long as what it replaces, so positions stay valid while the search goes
// on: ".a.zol.zolu-aB3x9Z" becomes ".a.zol.zolu-######".
std::string masked(std::string text) {
    const std::string mark = ".zolu-";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        const std::size_t from = at + mark.size();
        // With fewer than six characters left here, a later mark would have fewer still, so the
        // search can end.
        if (text.size() < from + 6) break;
        if (std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                        text.begin() + static_cast<std::ptrdiff_t>(from + 6),
                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
            text.replace(from, 6, "######");
        }
    }
    return text;
}

// "dir/a.zol" gives "dir/.a.zol.zolu-######"; the dot goes before the file name, not the
// directory.
std::string maskedTemporary(const std::string& finalName) {
    const std::size_t slash = finalName.find_last_of('/');
    const std::size_t file = slash == std::string::npos ? 0 : slash + 1;
    return finalName.substr(0, file) + "." + finalName.substr(file) + ".zolu-######";
}

std::string olderFile(const std::string& name) {
    const std::string text = "an older file of " + name + " that must survive";
    return name.ends_with(".zol") ? "ZOL1" + text : text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Does not follow a symbolic link, so a dangling link counts as existing. A failed query, such as
// one without permission, gives false.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zolu-test-XXXXXX").string();
    // mkdtemp writes the chosen name into `pattern` itself, so the path is taken only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

int startProgram(const std::vector<std::string>& argv, const RunOptions& options,
                 const std::string& outPath, const std::string& errPath) {
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid > 0) return pid;
    // The child: only async-signal-safe calls until exec.
    int in = ::open(options.input.c_str(), O_RDONLY);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Without a controlling terminal the program sees no console, as under CI.
    ::setsid();
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    // Ignored signals and the blocked mask both survive exec, so they are reset here, before the
    // limit below may ignore SIGXFSZ again.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Limits also survive exec, and this one covers the captured output files too.
    if (options.fileSizeLimit != 0) {
        rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // A write beyond the limit then fails with EFBIG instead of killing the process.
        if (options.ignoreFileSizeSignal) ::signal(SIGXFSZ, SIG_IGN);
    }
    if (options.addressSpaceLimit != 0) {
        rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

int waitStatus(int pid) {
    int status = 0;
    // A signal caught by the test can interrupt the wait; the child is still there, so it is
    // waited for again.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

int waitProgram(int pid) {
    const int status = waitStatus(pid);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Output goes to files rather than pipes, so the program cannot stall on a full pipe while nobody
// reads. `capture` must live until both are read.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    TempDir capture;
    std::string outPath = capture / "out";
    std::string errPath = capture / "err";
    RunResult r;
    r.status = waitProgram(startProgram(argv, options, outPath, errPath));
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

std::string zoluBinary() {
    return ZOLU_BINARY;
}
std::string wavgenBinary() {
    return ZOLU_WAVGEN;
}
std::string sourceDir() {
    return ZOLU_SOURCE_DIR;
}

std::string le16(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// 0x01020304 becomes the bytes 04 03 02 01.
std::string le32(std::uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

// Adds no pad byte after an odd body; `declared` allows a size field that disagrees with the body.
std::string chunk(std::string_view id, std::string_view body,
                  std::optional<std::uint32_t> declared) {
    std::string c(id);
    c += le32(declared.value_or(static_cast<std::uint32_t>(body.size())));
    c += body;
    return c;
}

std::string fmtChunk(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits) {
    // Bits round up to whole bytes: 2 channels of 12 bits give 2 * 2 = 4 bytes a frame.
    std::uint32_t align = channels * ((bits + 7) / 8);
    return chunk("fmt ", le16(1) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) +
                             le16(bits));
}

std::string riff(std::string_view chunks) {
    // The 4 added is for "WAVE": a lone 24-byte fmt chunk gives 28.
    return "RIFF" + le32(static_cast<std::uint32_t>(chunks.size() + 4)) + "WAVE" +
           std::string(chunks);
}

std::string signalBytes(std::size_t count, std::uint32_t seed) {
    std::string s(count, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        double tone = 60.0 * std::sin(static_cast<double>(i) * 0.05);
        // The top four bits give 0 to 15; with a tone within -60 to 60 the sum stays within -60 to
        // 75, which fits a signed char.
        int noise = static_cast<int>(state >> 28);
        s[i] = static_cast<char>(static_cast<int>(tone) + noise);
    }
    return s;
}

MemoryPlatform::Bytes toBytes(std::string_view s) {
    return {s.begin(), s.end()};
}
std::string fromBytes(const MemoryPlatform::Bytes& b) {
    return {b.begin(), b.end()};
}

}  // namespace zolu::testing
