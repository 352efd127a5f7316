// platform/memory_platform.h: a whole platform in memory, for tests and fuzzing.
//
// Files live in a map of names to byte vectors. The test chooses the free space,
// how many more bytes the "disk" accepts, which keys are pressed and whether a
// terminal exists; standard output, standard error and the drawn rows are kept
// for inspection. exitProcess throws ProcessExit like the real platform. Random
// numbers follow a fixed sequence unless the test gives its own.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zolu {

class MemoryPlatform : public Platform {
  public:
    using Bytes = std::vector<std::uint8_t>;

    std::unique_ptr<File> openRead(const std::string& name) override;
    std::unique_ptr<File> createNew(const std::string& name) override;
    // createNew, and the name is kept in `temporaries` until it is renamed or removed.
    std::unique_ptr<File> createTemporary(const std::string& name) override;
    bool exists(const std::string& name) override;
    bool remove(const std::string& name) override;
    bool rename(const std::string& from, const std::string& to) override;
    bool renameNew(const std::string& from, const std::string& to) override;
    // The moves and names kept in `asides` and `unsettled` until settled.
    bool moveAside(const std::string& name, const std::string& aside) override;
    bool renameUnsettled(const std::string& from, const std::string& to) override;
    void settle(const std::string& name) override;
    // A file's inode is where its bytes are, so names that share bytes are one file.
    bool lookUp(const std::string& name, FileFacts* facts) override;
    bool nameFits(const std::string& name) override;
    bool setModified(const std::string& name, const FileTime& time) override;
    bool setPermissions(const std::string& name, std::uint32_t bits) override;
    // The files directly under "name/"; a name with no file under it is no directory.
    bool listDirectory(const std::string& name, std::vector<std::string>* names) override;
    // No FIFO or device is there.
    std::unique_ptr<File> openWritesThrough(const std::string&) override { return nullptr; }
    bool lookUpStandardOutput(FileFacts*) override { return false; }
    std::uint64_t randomNumber() override;
    bool freeSpace(const std::string& path, std::uint64_t* bytes) override;
    unsigned usableCpus() override { return cpus; }
    bool interactive() override { return terminal; }
    int waitKey() override;
    int rowWidth() override { return terminal && foreground ? columns : 0; }
    void drawRow(std::string_view text) override;
    // Standard input reads `input`; standard output writes `output`, and from then on the
    // console lines go to `err`.
    std::unique_ptr<File> standardInput() override;
    std::unique_ptr<File> standardOutput() override;
    void reserveStandardOutput() override { outputTaken = true; }
    void writeOut(std::string_view text) override { (outputTaken ? err : out) += text; }
    void writeErr(std::string_view text) override { err += text; }
    bool flushOut() override { return !failOut; }

    // Bytes that all files together may still grow by; writes beyond it are short.
    // Free space reports it too unless `freeSpaceFn` is set.
    std::uint64_t diskRoom = UINT64_MAX;
    // When set, answers free-space queries (false: the query fails).
    std::function<bool(std::uint64_t*)> freeSpaceFn;
    // When set, called for every key press the program waits for; may change the disk.
    std::function<void()> onKey;
    std::deque<int> keys;  // keys to hand out; an empty queue gives -1
    // The CPUs the process may keep busy: enough for planners and the check's workers.
    unsigned cpus = 8;
    bool terminal = false;  // keys can be waited for and rows drawn
    // The terminal's width, and whether the process is in its foreground (rows are
    // drawn only then).
    int columns = 80;
    bool foreground = true;
    bool failReads = false;   // every read of an open file fails
    bool failWrites = false;  // every write fails
    // Faults that strike part-way: reads (of all files together) deliver this many more
    // bytes and then fail; writes accept this many more bytes and then fail. Negative:
    // no such limit.
    std::int64_t readsLeft = -1;
    std::int64_t writesLeft = -1;
    bool failRenames = false;  // every rename fails and changes nothing
    // The longest last component and whole name that nameFits accepts.
    std::size_t nameMax = 255;
    std::size_t pathMax = 4095;
    bool failOut = false;      // standard output is lost (a full disk, a closed pipe)
    bool failCreates = false;  // no file can be created (a directory that takes none)
    // When set, called before every read of an open file, on the thread that reads (a
    // reader that lags).
    std::function<void()> beforeRead;
    // When set, called after every write with the file's bytes and the range written; may
    // change them (a write path that loses or turns bits).
    std::function<void(Bytes& file, std::size_t from, std::size_t count)> afterWrite;
    // When set, called with the name of every file about to be created; may change files.
    std::function<void(const std::string&)> onCreate;
    // When set, gives the random numbers; else a fixed sequence that differs every call.
    std::function<std::uint64_t()> randomFn;
    // The temporary files that a signal would remove now.
    std::set<std::string> temporaries;
    // The files moved aside that a signal would give their names back: aside -> name.
    std::map<std::string, std::string> asides;
    // The files named that a signal would remove while their names lead to them: name ->
    // the file's inode.
    std::map<std::string, std::uint64_t> unsettled;
    // Does to the files what the handler of an ending signal does now (the process would
    // then end): temporaries and unsettled names removed, asides put back.
    void endBySignal();

    // Files by name. An open file keeps its bytes alive even when its name is removed.
    std::map<std::string, std::shared_ptr<Bytes>> files;
    // Modification times by name; a file without one reads as `now`, the time
    // createNew and put give a file.
    std::map<std::string, FileTime> times;
    // Permission bits given to files, by name; a file not listed has 0644.
    std::map<std::string, std::uint32_t> permissions;
    FileTime now;
    void put(const std::string& name, Bytes bytes);
    // The bytes of `name`; an empty vector when there is no such file.
    Bytes get(const std::string& name) const;
    std::string out, err;
    std::shared_ptr<Bytes> input = std::make_shared<Bytes>();
    std::shared_ptr<Bytes> output = std::make_shared<Bytes>();
    bool outputTaken = false;
    std::vector<std::string> rows;  // every drawn row, in order
    int keyWaits = 0;

  private:
    std::uint64_t inodeOf(const std::string& name) const;
    std::uint64_t randomCount_ = 0;
    // The bytes of the files removed or replaced, kept so that no later file has the
    // inode of one (a new file under a name must not pass for the one that was there).
    std::vector<std::shared_ptr<Bytes>> buried_;
    class MemoryFile;
    friend class MemoryFile;
};

}  // namespace zolu
