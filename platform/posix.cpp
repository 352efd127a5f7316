// The real platform: POSIX files, /dev/tty for key reads, standard error's terminal
// for the progress row, statvfs for free space. Every change to the files that a signal
// must undo is told to the ending signals' handler (ending_signals.h) with those signals
// held back around it.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>

#include "platform/cpus.h"
#include "platform/ending_signals.h"
#include "platform/platform.h"

namespace zolu {
namespace {

std::uint64_t mixBits(std::uint64_t x) {
    // splitmix64's finaliser: every input bit reaches every output bit.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

class PosixFile : public File {
  public:
    explicit PosixFile(int fd) : fd_(fd), stream_(!regularFile(fd)) {}
    ~PosixFile() override { ::close(fd_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    std::int64_t read(void* dest, std::size_t count) override {
        auto* p = static_cast<char*>(dest);
        std::size_t done = 0;
        while (done < count) {
            ssize_t n = ::read(fd_, p + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        moved_ += static_cast<std::int64_t>(done);
        return static_cast<std::int64_t>(done);
    }

    std::int64_t write(const void* data, std::size_t count) override {
        const auto* p = static_cast<const char*>(data);
        std::size_t done = 0;
        while (done < count) {
            ssize_t n = ::write(fd_, p + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // A full disk is a short write, not an error: the stream moves on.
                if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
                return done > 0 ? static_cast<std::int64_t>(done) : -1;
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        moved_ += static_cast<std::int64_t>(done);
        return static_cast<std::int64_t>(done);
    }

    std::int64_t position() override {
        // A pipe has no position; the bytes moved are where it stands.
        if (stream_) return moved_;
        off_t pos = ::lseek(fd_, 0, SEEK_CUR);
        return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
    }

    std::int64_t length() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return -1;
        return static_cast<std::int64_t>(st.st_size);
    }

    bool sync() override { return ::fsync(fd_) == 0; }

    std::string currentName() override {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_);
        char target[PATH_MAX];
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n <= 0) return {};
        std::string name(target, static_cast<std::size_t>(n));
        if (name.ends_with(" (deleted)") || name.front() != '/') return {};
        return name;
    }

  private:
    static bool regularFile(int fd) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    }

    int fd_;
    bool stream_;
    std::int64_t moved_ = 0;
};

// A stream that is not a regular file: its bytes arrive once.
bool streamMode(mode_t mode) {
    return !S_ISREG(mode) && !S_ISDIR(mode);
}

void factsOf(const struct stat& st, FileFacts* facts) {
    facts->directory = S_ISDIR(st.st_mode);
    facts->stream = streamMode(st.st_mode);
    facts->writesThrough = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
    facts->permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    facts->device = static_cast<std::uint64_t>(st.st_dev);
    facts->inode = static_cast<std::uint64_t>(st.st_ino);
    facts->modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

class PosixPlatform : public Platform {
  public:
    PosixPlatform() {
        tty_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        errTerminal_ = ::isatty(STDERR_FILENO) == 1;
    }
    struct Headless {};
    // Files alone: no terminal, no standard streams, and whatever would be printed goes
    // nowhere.
    explicit PosixPlatform(Headless) : headless_(true) {}
    ~PosixPlatform() override {
        if (tty_ >= 0) ::close(tty_);
    }
    PosixPlatform(const PosixPlatform&) = delete;
    PosixPlatform& operator=(const PosixPlatform&) = delete;

    std::unique_ptr<File> openRead(const std::string& name) override {
        int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<PosixFile>(fd);
    }

    std::unique_ptr<File> createNew(const std::string& name) override {
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return nullptr;
        return std::make_unique<PosixFile>(fd);
    }

    std::unique_ptr<File> createTemporary(const std::string& name) override {
        ending::Held held;
        std::unique_ptr<File> file = createNew(name);
        if (file) ending::armTemporary(name);
        return file;
    }

    bool exists(const std::string& name) override {
        struct stat st {};
        return ::lstat(name.c_str(), &st) == 0;
    }

    bool remove(const std::string& name) override {
        ending::Held held;
        const bool removed = ::unlink(name.c_str()) == 0;
        if (removed || errno == ENOENT) ending::disarm(name);
        return removed;
    }

    bool rename(const std::string& from, const std::string& to) override {
        ending::Held held;
        const bool renamed = ::rename(from.c_str(), to.c_str()) == 0;
        if (renamed) ending::disarm(from);
        return renamed;
    }

    bool renameNew(const std::string& from, const std::string& to) override {
        ending::Held held;
        const bool renamed = ending::renameNoReplace(from.c_str(), to.c_str());
        if (renamed) ending::disarm(from);
        return renamed;
    }

    bool moveAside(const std::string& name, const std::string& aside) override {
        if (!ending::fitsSlot(name) || !ending::fitsSlot(aside)) return false;
        ending::Held held;
        // No slot, no move: an older file the handler could not put back would be lost
        // under a hidden name.
        ending::Slot* slot = ending::claimSlot();
        if (slot == nullptr || !ending::fill(slot, ending::Undo::kPutBack, aside, name))
            return false;
        if (!ending::renameNoReplace(name.c_str(), aside.c_str())) {
            ending::release(slot);
            return false;
        }
        ending::publish(slot);
        return true;
    }

    bool renameUnsettled(const std::string& from, const std::string& to) override {
        ending::Held held;
        if (::rename(from.c_str(), to.c_str()) != 0) return false;
        ending::disarm(from);
        struct stat st {};
        ending::Slot* slot =
            ending::fitsSlot(to) && ::lstat(to.c_str(), &st) == 0 ? ending::claimSlot() : nullptr;
        if (slot != nullptr && ending::fill(slot, ending::Undo::kRemoveIfSame, to, {})) {
            slot->device = st.st_dev;
            slot->inode = st.st_ino;
            slot->modified = st.st_mtim;
            ending::publish(slot);
        }
        return true;
    }

    void settle(const std::string& name) override {
        ending::Held held;
        ending::disarm(name);
    }

    std::uint64_t randomNumber() override {
        std::uint64_t value = 0;
        if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == sizeof value) return value;
        // No entropy yet (early boot) or no such call: the time, the process and a count
        // still differ between any two runs that could meet in one directory.
        static std::atomic<std::uint64_t> count{0};
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const auto nanos = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                           static_cast<std::uint64_t>(now.tv_nsec);
        return mixBits(nanos ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^
                       mixBits(count.fetch_add(1)));
    }

    bool lookUp(const std::string& name, FileFacts* facts) override {
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0) return false;
        factsOf(st, facts);
        return true;
    }

    bool lookUpStandardOutput(FileFacts* facts) override {
        struct stat st {};
        if (headless_ || ::fstat(STDOUT_FILENO, &st) != 0) return false;
        factsOf(st, facts);
        return true;
    }

    bool listDirectory(const std::string& name, std::vector<std::string>* names) override {
        DIR* dir = ::opendir(name.c_str());
        if (dir == nullptr) return false;
        names->clear();
        while (const dirent* entry = ::readdir(dir)) {
            const std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..") names->push_back(entryName);
        }
        ::closedir(dir);
        return true;
    }

    bool setPermissions(const std::string& name, std::uint32_t bits) override {
        return ::chmod(name.c_str(), static_cast<mode_t>(bits)) == 0;
    }

    std::unique_ptr<File> openWritesThrough(const std::string& name) override {
        const int fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<PosixFile>(fd);
    }

    bool setModified(const std::string& name, const FileTime& time) override {
        const timespec times[2] = {
            {0, UTIME_OMIT},
            {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)}};
        return ::utimensat(AT_FDCWD, name.c_str(), times, 0) == 0;
    }

    bool nameFits(const std::string& name) override {
        // PATH_MAX counts the terminating zero.
        if (name.size() >= PATH_MAX) return false;
        std::size_t slash = name.find_last_of('/');
        std::string dir =
            slash == std::string::npos ? "." : name.substr(0, std::max<std::size_t>(slash, 1));
        std::size_t last = slash == std::string::npos ? name.size() : name.size() - slash - 1;
        long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
        if (nameMax > 0 && last > static_cast<std::size_t>(nameMax)) return false;
        // A file system may have limits of its own that pathconf does not tell; asking
        // for the name itself shows them.
        struct stat st {};
        return ::lstat(name.c_str(), &st) == 0 || errno != ENAMETOOLONG;
    }

    bool freeSpace(const std::string& path, std::uint64_t* bytes) override {
        struct statvfs vfs {};
        if (::statvfs(path.c_str(), &vfs) != 0) return false;
        *bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        return true;
    }

    // A system that tells neither the mask nor a quota still tells its CPUs.
    unsigned usableCpus() override {
        unsigned cpus = zolu::usableCpus(*makeSystemCpuSources());
        if (cpus == 0) cpus = std::thread::hardware_concurrency();
        return std::max(cpus, 1u);
    }
    bool interactive() override { return tty_ >= 0; }

    int waitKey() override {
        if (tty_ < 0) return -1;
        // The prompt went to standard output, which may be a file or a pipe: show it
        // before waiting for the answer.
        std::fflush(stdout);
        termios saved{};
        if (::tcgetattr(tty_, &saved) != 0) return -1;
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // A signal while the key is awaited (Ctrl-C at the prompt) must not leave the
        // terminal without echo.
        ending::g_terminalFd = tty_;
        ending::g_terminalSaved = saved;
        ending::g_terminalRaw.store(true, std::memory_order_release);
        ::tcsetattr(tty_, TCSANOW, &raw);
        unsigned char c = 0;
        ssize_t n;
        do {
            n = ::read(tty_, &c, 1);
        } while (n < 0 && errno == EINTR);
        ::tcsetattr(tty_, TCSANOW, &saved);
        ending::g_terminalRaw.store(false, std::memory_order_release);
        return n == 1 ? c : -1;
    }

    int rowWidth() override {
        if (!rowsAllowed()) return 0;
        winsize size{};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
        return kUnknownWidth;
    }

    void drawRow(std::string_view text) override {
        if (!rowsAllowed()) return;
        // Standard output may share the terminal: let its lines land first.
        std::fflush(stdout);
        std::string row = "\r";
        row += text;
        row += "\x1b[K";
        writeAll(STDERR_FILENO, row);
    }

    // A copy of the descriptor, so that closing the file leaves standard output open for
    // the last flush of the C library.
    std::unique_ptr<File> standardInput() override {
        if (headless_) return nullptr;
        const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return nullptr;
        return std::make_unique<PosixFile>(fd);
    }

    void reserveStandardOutput() override {
        std::fflush(stdout);
        outputTaken_ = true;
    }

    std::unique_ptr<File> standardOutput() override {
        if (headless_) return nullptr;
        reserveStandardOutput();
        const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return nullptr;
        return std::make_unique<PosixFile>(fd);
    }

    void writeOut(std::string_view text) override {
        if (headless_) return;
        if (outputTaken_) {
            writeErr(text);
            return;
        }
        std::fwrite(text.data(), 1, text.size(), stdout);
    }

    void writeErr(std::string_view text) override {
        if (headless_) return;
        std::fflush(stdout);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }

    // The error flag stays set from the first failed write on, also one made by writeErr's
    // or drawRow's flush.
    bool flushOut() override { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

  private:
    // The width of a terminal that does not tell its own (a serial line, some ptys).
    static constexpr int kUnknownWidth = 80;

    // Standard error is a terminal whose foreground process group is this process's.
    bool rowsAllowed() const {
        if (!errTerminal_) return false;
        pid_t group = ::tcgetpgrp(STDERR_FILENO);
        return group >= 0 && group == ::getpgrp();
    }

    static void writeAll(int fd, std::string_view text) {
        while (!text.empty()) {
            ssize_t n = ::write(fd, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    int tty_ = -1;
    bool errTerminal_ = false;
    bool headless_ = false;
    bool outputTaken_ = false;
};

Platform* g_platform = nullptr;

}  // namespace

Platform& platform() {
    if (g_platform != nullptr) return *g_platform;
    // A library's caller installs nothing: its streams never reach a terminal or the
    // standard streams, and its failures are exceptions that the library's entry points
    // turn into status codes.
    static PosixPlatform headless{PosixPlatform::Headless{}};
    return headless;
}

Platform* setPlatform(Platform* p) {
    Platform* old = g_platform;
    g_platform = p;
    return old;
}

std::unique_ptr<Platform> makePosixPlatform() {
    return std::make_unique<PosixPlatform>();
}

}  // namespace zolu
