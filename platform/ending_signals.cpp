// platform/ending_signals.cpp: the undoing of an unfinished run's changes to the files
// when a signal ends it: its temporary files and the volumes it named removed, the older
// files it moved aside given their names back.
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
#include "platform/ending_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zolu {
namespace ending {

// What a signal undoes. Each slot holds one file name and what the handler does with it:
// removes a temporary file; removes a file a run named, when the name still leads to it;
// or gives a file moved aside its name back. A container spread over many disks needs two
// for each volume (the volume and the older file it replaced), so the slots are a list
// that grows as needed: a slot is made (outside the handler, with the ending signals held)
// when none is free and pushed to the front, is never freed, and is used again once free.
// Its names are changed only while its owner holds it (kFilling), when the handler does not
// read them.
std::atomic<Slot*> g_slots{nullptr};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may not wait for a lock");
static_assert(std::atomic<Slot*>::is_always_lock_free, "the handler may not wait for a lock");

bool fitsSlot(const std::string& name) {
    return name.size() < PATH_MAX;
}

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

void armTemporary(const std::string& name) {
    if (!fitsSlot(name)) return;
    Slot* slot = claimSlot();
    if (slot != nullptr && fill(slot, Undo::kRemove, name, {})) publish(slot);
}

void disarm(const std::string& name) {
    for (Slot* slot = g_slots.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
        if (slot->state.load(std::memory_order_acquire) != kArmed) continue;
        if (slot->name != name) continue;
        int expected = kArmed;
        slot->state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel);
        return;
    }
}

// A file system without the flag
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

Held::Held() {
    const sigset_t set = endingSet();
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}
Held::~Held() {
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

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

}  // namespace ending

void catchEndingSignals() {
    struct sigaction action {};
    action.sa_sigaction = ending::onEndingSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    // One handler at a time: a second signal waits and finds the process gone.
    action.sa_mask = ending::endingSet();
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
    ending::Held held;  // the new thread inherits the mask at its start
    return std::thread(std::move(body));
}

}  // namespace zolu
