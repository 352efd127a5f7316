// The real platform: POSIX files, /dev/tty for key reads, standard error's terminal
// for the progress row, statvfs for free space.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace zolu {
namespace {

class PosixFile : public File {
  public:
    explicit PosixFile(int fd) : fd_(fd) {}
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
        return static_cast<std::int64_t>(done);
    }

    std::int64_t position() override {
        off_t pos = ::lseek(fd_, 0, SEEK_CUR);
        return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
    }

    std::int64_t length() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return -1;
        return static_cast<std::int64_t>(st.st_size);
    }

    bool sync() override { return ::fsync(fd_) == 0; }

  private:
    int fd_;
};

class PosixPlatform : public Platform {
  public:
    PosixPlatform() {
        tty_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        errTerminal_ = ::isatty(STDERR_FILENO) == 1;
    }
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

    bool exists(const std::string& name) override {
        struct stat st {};
        return ::lstat(name.c_str(), &st) == 0;
    }

    bool remove(const std::string& name) override { return ::unlink(name.c_str()) == 0; }

    bool rename(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0;
    }

    bool lookUp(const std::string& name, FileFacts* facts) override {
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0) return false;
        facts->directory = S_ISDIR(st.st_mode);
        facts->device = static_cast<std::uint64_t>(st.st_dev);
        facts->inode = static_cast<std::uint64_t>(st.st_ino);
        facts->modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
        return true;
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
        ::tcsetattr(tty_, TCSANOW, &raw);
        unsigned char c = 0;
        ssize_t n;
        do {
            n = ::read(tty_, &c, 1);
        } while (n < 0 && errno == EINTR);
        ::tcsetattr(tty_, TCSANOW, &saved);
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

    void writeOut(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }

    void writeErr(std::string_view text) override {
        std::fflush(stdout);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }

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
};

Platform* g_platform = nullptr;

}  // namespace

Platform& platform() {
    if (g_platform == nullptr) std::abort();
    return *g_platform;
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
