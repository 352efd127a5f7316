// The real platform: POSIX files, /dev/tty for key reads, standard error's terminal
// for the progress row, statvfs for free space, and the undoing of an unfinished run's
// changes to the files (its temporary files and the volumes it named removed, the older
// files it moved aside given their names back) when a signal ends it.
//
// How a signal is made safe. A handler may interrupt its thread anywhere (inside malloc, or
// half-way through a change of the very table it reads) and may call only async-signal-safe
// functions. So:
// - The names of the files to undo live in a fixed table (no allocation, nothing that
//   locks). A name is written into a slot its writer owns and published only when complete;
//   the handler claims a published slot by compare-exchange before it reads the name, and
//   the owner takes a name back only by the opposite exchange, so neither ever sees half a
//   name, whichever thread each runs on.
// - The thread that creates, renames or removes such a file blocks the ending signals
//   from just before the system call until the table agrees with it. A pending signal
//   waits for that, so the handler never finds a file without its name, nor a name whose
//   file has just taken its final name (or that another user may hold by then).
// - Every thread zolu starts (the planning pool, the container check) starts with the
//   ending signals blocked for good (startQuietThread), so the kernel hands them to the
//   main thread alone, the one that owns the files: the handler interrupts that thread's
//   work instead of running beside it, and the blocked windows above make any point of
//   interruption safe.
// - The handler unlinks the temporary files, then each named file that its name still
//   leads to (lstat(2) gives the device and inode it had), then renames each file moved
//   aside back, replacing nothing (renameat2(2)), writes a line to standard output for
//   what it could not undo, restores the terminal when a key was being waited for, puts
//   back the signal's default action and raises the signal again, unblocked: the process
//   ends by it (a shell shows 128 + its number), and no destructor or exit handler runs on
//   a state that was interrupted half-way.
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

#include "platform/platform.h"

namespace zolu {
namespace {

// What a signal undoes. Each slot holds one file name and what the handler does with it:
// removes a temporary file; removes a file a run named, when the name still leads to it;
// or gives a file moved aside its name back. A container spread over many disks needs two
// for each volume (the volume and the older file it replaced), so the slots are a list
// that grows as needed: a slot is made (outside the handler, with the ending signals held)
// when none is free and pushed to the front, is never freed, and is used again once free.
// Its names are changed only while its owner holds it (kFilling), when the handler does not
// read them.
enum SlotState : int { kFree, kFilling, kArmed, kTaken };
enum class Undo : int { kRemove, kRemoveIfSame, kPutBack };
struct Slot {
    std::atomic<int> state{kFree};
    Undo undo = Undo::kRemove;
    std::string name;  // the file's name now
    std::string back;  // kPutBack: the name it gets back
    // kRemoveIfSame: the file the name must still lead to. An inode freed may go to the
    // next file made, so its time counts too.
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    Slot* next = nullptr;  // set once, before the slot is in the list
};
std::atomic<Slot*> g_slots{nullptr};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may not wait for a lock");
static_assert(std::atomic<Slot*>::is_always_lock_free, "the handler may not wait for a lock");

// A name no file system takes (PATH_MAX and more) never names a file, so there is nothing
// to publish for it.
bool fitsSlot(const std::string& name) {
    return name.size() < PATH_MAX;
}

// A free slot, held for its caller to fill and then publish; nullptr when no memory is left
// for a new one.
Slot* claimSlot() {
    for (Slot* slot = g_slots.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
        int expected = kFree;
        if (slot->state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
            return slot;
        }
    }
    Slot* slot = new (std::nothrow) Slot;
    if (slot == nullptr) return nullptr;
    slot->state.store(kFilling, std::memory_order_relaxed);
    slot->next = g_slots.load(std::memory_order_relaxed);
    while (!g_slots.compare_exchange_weak(slot->next, slot, std::memory_order_release,
                                          std::memory_order_relaxed)) {
    }
    return slot;
}

void publish(Slot* slot) {
    slot->state.store(kArmed, std::memory_order_release);
}

void release(Slot* slot) {
    slot->state.store(kFree, std::memory_order_release);
}

// Fills a held slot; false (the slot released) when there is no memory for the names.
bool fill(Slot* slot, Undo undo, const std::string& name, const std::string& back) {
    try {
        slot->name = name;
        slot->back = back;
    } catch (const std::bad_alloc&) {
        release(slot);
        return false;
    }
    slot->undo = undo;
    return true;
}

// Publishes `name` for the handler to remove.
void armTemporary(const std::string& name) {
    if (!fitsSlot(name)) return;
    Slot* slot = claimSlot();
    if (slot != nullptr && fill(slot, Undo::kRemove, name, {})) publish(slot);
}

// Takes `name` back from the handler, whatever it was to do with it, when it was published.
void disarm(const std::string& name) {
    for (Slot* slot = g_slots.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
        if (slot->state.load(std::memory_order_acquire) != kArmed) continue;
        if (slot->name != name) continue;
        int expected = kArmed;
        slot->state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel);
        return;
    }
}

// rename(2) that replaces nothing; async-signal-safe. A file system without the flag
// refuses it as invalid: a hard link is just as exclusive, and where there are no links
// either, a name found free is taken at once (the names moved aside are random and
// hidden, so nobody else is after them).
bool renameNoReplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from, to) == 0) {
        ::unlink(from);
        return true;
    }
    if (errno == EEXIST) return false;
    struct stat st {};
    if (::lstat(to, &st) == 0 || errno != ENOENT) return false;
    return ::rename(from, to) == 0;
}

// write(2) of a few pieces, for the handler.
void say(int fd, std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            const ssize_t n = ::write(fd, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
    }
}

sigset_t endingSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals) sigaddset(&set, sig);
    return set;
}

// Holds the ending signals back on this thread for its lifetime; they are delivered when
// it ends.
class EndingSignalsHeld {
  public:
    EndingSignalsHeld() {
        const sigset_t set = endingSet();
        ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

  private:
    sigset_t previous_;
};

// The terminal's settings while a key is waited for in raw mode, for the handler to put back.
std::atomic<bool> g_terminalRaw{false};
int g_terminalFd = -1;
termios g_terminalSaved{};

extern "C" void onEndingSignal(int sig, siginfo_t* info, void* /*context*/) {
    const int savedErrno = errno;
    // The kernel raises SIGXFSZ on the thread whose write reached the file size limit, as
    // if that process had sent it; the write then fails with EFBIG, which is reported as
    // any refused write is. Only a SIGXFSZ sent from elsewhere ends the run.
    if (sig == SIGXFSZ && info != nullptr && info->si_code == SI_USER &&
        info->si_pid == ::getpid()) {
        errno = savedErrno;
        return;
    }
    // Temporary files and the files the run named first, so that each older file finds
    // its name free when it is put back.
    for (Undo undo : {Undo::kRemove, Undo::kRemoveIfSame, Undo::kPutBack}) {
        for (Slot* at = g_slots.load(std::memory_order_acquire); at != nullptr; at = at->next) {
            Slot& slot = *at;
            if (slot.state.load(std::memory_order_acquire) != kArmed || slot.undo != undo) continue;
            int expected = kArmed;
            if (!slot.state.compare_exchange_strong(expected, kTaken, std::memory_order_acquire)) {
                continue;
            }
            const char* name = slot.name.c_str();
            const char* back = slot.back.c_str();
            struct stat st {};
            switch (undo) {
                case Undo::kRemove:
                    ::unlink(name);
                    break;
                case Undo::kRemoveIfSame:
                    if (::lstat(name, &st) == 0 && st.st_dev == slot.device &&
                        st.st_ino == slot.inode && st.st_mtim.tv_sec == slot.modified.tv_sec &&
                        st.st_mtim.tv_nsec == slot.modified.tv_nsec) {
                        ::unlink(name);
                    } else {
                        say(STDOUT_FILENO, {kMovedAwayNote[0], name, kMovedAwayNote[1]});
                    }
                    break;
                case Undo::kPutBack:
                    if (!renameNoReplace(name, back)) {
                        say(STDOUT_FILENO,
                            {kKeptAsideNote[0], back, kKeptAsideNote[1], name, kKeptAsideNote[2]});
                    }
                    break;
            }
        }
    }
    if (g_terminalRaw.load(std::memory_order_acquire)) {
        ::tcsetattr(g_terminalFd, TCSANOW, &g_terminalSaved);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    errno = savedErrno;  // not reached: the default action of each ending signal ends the process
}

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
        EndingSignalsHeld held;
        std::unique_ptr<File> file = createNew(name);
        if (file) armTemporary(name);
        return file;
    }

    bool exists(const std::string& name) override {
        struct stat st {};
        return ::lstat(name.c_str(), &st) == 0;
    }

    bool remove(const std::string& name) override {
        EndingSignalsHeld held;
        const bool removed = ::unlink(name.c_str()) == 0;
        if (removed || errno == ENOENT) disarm(name);
        return removed;
    }

    bool rename(const std::string& from, const std::string& to) override {
        EndingSignalsHeld held;
        const bool renamed = ::rename(from.c_str(), to.c_str()) == 0;
        if (renamed) disarm(from);
        return renamed;
    }

    bool renameNew(const std::string& from, const std::string& to) override {
        EndingSignalsHeld held;
        const bool renamed = renameNoReplace(from.c_str(), to.c_str());
        if (renamed) disarm(from);
        return renamed;
    }

    bool moveAside(const std::string& name, const std::string& aside) override {
        if (!fitsSlot(name) || !fitsSlot(aside)) return false;
        EndingSignalsHeld held;
        // No slot, no move: an older file the handler could not put back would be lost
        // under a hidden name.
        Slot* slot = claimSlot();
        if (slot == nullptr || !fill(slot, Undo::kPutBack, aside, name)) return false;
        if (!renameNoReplace(name.c_str(), aside.c_str())) {
            release(slot);
            return false;
        }
        publish(slot);
        return true;
    }

    bool renameUnsettled(const std::string& from, const std::string& to) override {
        EndingSignalsHeld held;
        if (::rename(from.c_str(), to.c_str()) != 0) return false;
        disarm(from);
        struct stat st {};
        Slot* slot = fitsSlot(to) && ::lstat(to.c_str(), &st) == 0 ? claimSlot() : nullptr;
        if (slot != nullptr && fill(slot, Undo::kRemoveIfSame, to, {})) {
            slot->device = st.st_dev;
            slot->inode = st.st_ino;
            slot->modified = st.st_mtim;
            publish(slot);
        }
        return true;
    }

    void settle(const std::string& name) override {
        EndingSignalsHeld held;
        disarm(name);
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
        facts->directory = S_ISDIR(st.st_mode);
        facts->stream = streamMode(st.st_mode);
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
        // A signal while the key is awaited (Ctrl-C at the prompt) must not leave the
        // terminal without echo.
        g_terminalFd = tty_;
        g_terminalSaved = saved;
        g_terminalRaw.store(true, std::memory_order_release);
        ::tcsetattr(tty_, TCSANOW, &raw);
        unsigned char c = 0;
        ssize_t n;
        do {
            n = ::read(tty_, &c, 1);
        } while (n < 0 && errno == EINTR);
        ::tcsetattr(tty_, TCSANOW, &saved);
        g_terminalRaw.store(false, std::memory_order_release);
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

void catchEndingSignals() {
    struct sigaction action {};
    action.sa_sigaction = onEndingSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    // One handler at a time: a second signal waits and finds the process gone.
    action.sa_mask = endingSet();
    for (int sig : kEndingSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        // Whoever started zolu wants it to survive this one (nohup, a shell's background
        // job): it stays ignored, and a write then fails instead (EPIPE, EFBIG).
        if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
}

std::thread startQuietThread(std::function<void()> body) {
    EndingSignalsHeld held;  // the new thread inherits the mask at its start
    return std::thread(std::move(body));
}

}  // namespace zolu
