// platform/platform.h: the only seam between zolu and the operating system.
//
// READ ME FIRST: everything above this layer reaches files, the terminal, key
// presses, free space and process exit through `platform()`. main() installs
// the POSIX implementation; tests and fuzzers install a MemoryPlatform (see
// memory_platform.h) so that disks can fill up, keys can be fed and an exit
// becomes an exception instead of the end of the test.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zolu {

// An open file. Reads and writes are sequential from the current position.
class File {
  public:
    virtual ~File() = default;
    // Reads up to `count` bytes. Returns the number read (0 at end of file), or -1 on error.
    virtual std::int64_t read(void* dest, std::size_t count) = 0;
    // Writes up to `count` bytes. Returns the number written, which may be short when the
    // disk fills (0 when nothing fits), or -1 on error.
    virtual std::int64_t write(const void* data, std::size_t count) = 0;
    virtual std::int64_t position() = 0;
    virtual std::int64_t length() = 0;
    // Makes everything written so far durable. false on failure.
    virtual bool sync() = 0;
    // Where the file is now, as the system tells it of the open file (its folder may
    // have been moved since it was opened); empty when that cannot be told or it has no
    // name any more.
    virtual std::string currentName() { return {}; }
};

// Thrown by exitProcess: main() turns it into the exit status, tests catch it.
// Unwinding runs the destructors that remove half-written temporary files.
struct ProcessExit {
    int status;
};

// A file time as file systems keep it: seconds since 1970-01-01 UTC and the
// nanoseconds within that second.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

// What a name leads to, symbolic links followed.
struct FileFacts {
    bool directory = false;
    // Two names lead to one file exactly when both numbers agree.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    FileTime modified;  // when the file's bytes last changed
    // A pipe, a FIFO, a socket or a device: its bytes arrive once, in order, and its
    // length is not known before they end.
    bool stream = false;
    // A FIFO or a character device: written into as into a pipe, never replaced.
    bool writesThrough = false;
    // Its permission bits, as chmod takes them (0644).
    std::uint32_t permissions = 0;
};

class Platform {
  public:
    virtual ~Platform() = default;

    // Files. Names are used as given (relative to the working directory).
    virtual std::unique_ptr<File> openRead(const std::string& name) = 0;
    // Creates `name` only if nothing of that name exists (no symbolic link is followed and
    // no existing file is truncated). nullptr when it exists or cannot be created; `exists`
    // tells the two apart.
    virtual std::unique_ptr<File> createNew(const std::string& name) = 0;
    // createNew for a file that is to take another name once complete: until it is renamed
    // or removed through this platform, a signal that ends the process removes it (see
    // catchEndingSignals).
    virtual std::unique_ptr<File> createTemporary(const std::string& name) = 0;
    virtual bool exists(const std::string& name) = 0;
    virtual bool remove(const std::string& name) = 0;
    // Atomically gives `from` the name `to`, replacing a file of that name.
    virtual bool rename(const std::string& from, const std::string& to) = 0;
    // Gives `from` the name `to` only if nothing holds that name; false, with nothing
    // changed, when something does or the rename fails.
    virtual bool renameNew(const std::string& from, const std::string& to) = 0;

    // A run that replaces files before it knows it will succeed (the volumes of a
    // container, each named as it fills its disk) keeps what it replaced until the end,
    // and a signal that ends the process undoes the run's changes (see catchEndingSignals):
    // - moveAside gives the file `name` the name `aside` (renameNew): until `aside` is
    //   renamed, removed or settled through this platform, such a signal gives it its name
    //   back, when nothing holds that name by then.
    // - renameUnsettled is rename for a temporary file whose run may still fail: until
    //   `to` is removed or settled, such a signal removes the file under `to` if that name
    //   still leads to it; one that no longer does was moved away by the user, and the
    //   signal names it (kMovedAwayNote).
    // - settle(name) takes back what was asked of a signal for `name`.
    virtual bool moveAside(const std::string& name, const std::string& aside) = 0;
    virtual bool renameUnsettled(const std::string& from, const std::string& to) = 0;
    virtual void settle(const std::string& name) = 0;
    // The facts of the file `name` leads to, following symbolic links. false when it
    // leads nowhere (no such name, a dangling link, a directory that cannot be searched).
    virtual bool lookUp(const std::string& name, FileFacts* facts) = 0;
    // false when the file system would refuse `name` as too long: the whole name or its
    // last component beyond the limits of the directory that would hold it. A file can
    // be created beside it under a short name, so this is the only early warning.
    virtual bool nameFits(const std::string& name) = 0;
    // Gives the file `name` leads to the modification time `time`, leaving its access
    // time as it is. false when the file system refuses.
    virtual bool setModified(const std::string& name, const FileTime& time) = 0;
    // The names in the directory `name` (without "." and ".."), in no particular order.
    // false when it cannot be read.
    virtual bool listDirectory(const std::string& name, std::vector<std::string>* names) = 0;
    // Gives the file `name` leads to the permission bits `bits`. false when refused.
    virtual bool setPermissions(const std::string& name, std::uint32_t bits) = 0;
    // Opens the FIFO or character device `name` for writing, as it is (nothing created,
    // nothing cut); nullptr when it cannot be.
    virtual std::unique_ptr<File> openWritesThrough(const std::string& name) = 0;
    // 64 bits nobody can guess, for names that another user cannot take first.
    virtual std::uint64_t randomNumber() = 0;

    // Free bytes on the file system that holds `path` (a file name or a directory name).
    // false when the query fails.
    virtual bool freeSpace(const std::string& path, std::uint64_t* bytes) = 0;

    // The CPUs this process can keep busy at once: its affinity mask and its control
    // groups' CPU quota (platform/cpus.h); at least 1.
    virtual unsigned usableCpus() = 0;

    // Terminal. `interactive` is true when a terminal exists to read keys from.
    virtual bool interactive() = 0;
    // Waits for one key press without echo. Returns the key, or -1 when there is no terminal.
    virtual int waitKey() = 0;
    // The columns of the terminal on standard error when a row may be drawn there now:
    // standard error is a terminal and this process is in its foreground process group
    // (a background job that wrote there would be stopped under `stty tostop`, or mix
    // its rows into the shell's). 0 when no row may be drawn.
    virtual int rowWidth() = 0;
    // Redraws the current row of standard error's terminal with `text` (cursor to column
    // 1 first, the rest of the row cleared), under the same conditions as rowWidth;
    // never goes through standard output.
    virtual void drawRow(std::string_view text) = 0;

    // The standard streams as files, for a command whose source or product is one (the
    // name "-"). Each is handed out once; standardOutput reserves standard output first.
    virtual std::unique_ptr<File> standardInput() = 0;
    virtual std::unique_ptr<File> standardOutput() = 0;
    // The facts of the file standard output leads to; false when there is none to tell.
    virtual bool lookUpStandardOutput(FileFacts* facts) = 0;
    // From now on standard output carries a command's product alone: writeOut writes to
    // standard error, so that `zolu e song.zol - | sha256sum` sees the WAV and nothing else.
    virtual void reserveStandardOutput() = 0;

    // Standard output, or standard error once it is reserved.
    virtual void writeOut(std::string_view text) = 0;
    virtual void writeErr(std::string_view text) = 0;  // standard error
    // Hands on what standard output still holds. false when any of its text since the
    // start could not be written (a full disk, a closed pipe).
    virtual bool flushOut() = 0;

    // Ends the command with `status` by throwing ProcessExit; never returns.
    [[noreturn]] virtual void exitProcess(int status) { throw ProcessExit{status}; }
};

// The installed platform; without one, a POSIX platform for files alone (no terminal,
// no standard streams, nothing printed), as the library runs.
Platform& platform();
// Installs `p` (not owned) and returns the previous one.
Platform* setPlatform(Platform* p);

// What a run that ended unfinished says of the files it could not undo, around their names:
// a file it named that was then moved away (a volume taken to another disk to make room),
// and an older file it moved aside that could not get its name back. Fixed here because
// the handler of an ending signal says them too, and it may not build a text.
constexpr std::string_view kMovedAwayNote[2] = {
    "Volume ", " was moved away before the run ended: it belongs to no container.\n"};
constexpr std::string_view kKeptAsideNote[3] = {"The older file ", " is kept as ", ".\n"};

// The POSIX implementation (platform/posix.cpp).
std::unique_ptr<Platform> makePosixPlatform();

// The signals that end a run from outside: SIGINT, SIGQUIT, SIGTERM, SIGHUP,
// SIGPIPE and SIGXFSZ.
constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

// Makes each ending signal, unless it is ignored already (as nohup ignores SIGHUP), remove
// the temporary files of the POSIX platforms (createTemporary) and the files named by runs
// not yet settled (renameUnsettled), give the files moved aside their names back
// (moveAside), and then end the process by that signal, as it would have without zolu's
// help. SIGXFSZ that the process's own
// write raises at the file size limit does not end it: that write fails instead, as a
// full disk makes it fail. main() calls this once, before any thread is started.
void catchEndingSignals();

// Starts a thread that runs `body` as std::thread does (and throws as it does), with the
// ending signals blocked for its whole life: their handler then only ever runs on the
// threads that create and rename files, never beside them. Every thread zolu starts is
// started so.
std::thread startQuietThread(std::function<void()> body);

}  // namespace zolu
