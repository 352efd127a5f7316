/*
 * Plays the operating system from memory: a name maps to a shared byte vector, and an open handle
 * holds that same vector, so it keeps working after the name is renamed or removed. Reads and
 * writes go through the handle, which consults the owner's fault switches, hooks and byte budgets
 * before moving data. Renames and removals also keep the three records of what an ending signal
 * would undo in step with the names. endBySignal then replays those records through the same
 * remove and renameNew that callers use.
 */
#include "platform/memory_platform.h"

#include <algorithm>
#include <cstring>

namespace zolu {

// Each handle has its own position over bytes it may share with other handles. It keeps the bytes
// alive but only points at the platform, which must therefore outlive it.
class MemoryPlatform::MemoryFile : public File {
  public:
    MemoryFile(MemoryPlatform* owner, std::shared_ptr<Bytes> bytes)
        : owner_(owner), bytes_(std::move(bytes)) {}

    std::int64_t read(void* dest, std::size_t count) override {
        // Runs before the fault test, so the hook can still make this very read fail.
        if (owner_->beforeRead) owner_->beforeRead();
        if (owner_->failReads || owner_->readsLeft == 0) return -1;
        // The min keeps the subtraction from wrapping if the vector has become shorter than the
        // position; the read then returns 0, as at end of file.
        std::size_t left = bytes_->size() - std::min(pos_, bytes_->size());
        std::size_t n = std::min(count, left);
        // With readsLeft at 10, a read of 16 available bytes returns 10, and the next one returns
        // -1.
        n = static_cast<std::size_t>(budget(owner_->readsLeft, n));
        if (n > 0) std::memcpy(dest, bytes_->data() + pos_, n);
        pos_ += n;
        return static_cast<std::int64_t>(n);
    }

    std::int64_t write(const void* data, std::size_t count) override {
        if (owner_->failWrites || owner_->writesLeft == 0) return -1;
        // A full disk is no error here: with diskRoom at 0 the write returns 0, while a spent
        // writesLeft returns -1.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, owner_->diskRoom));
        n = static_cast<std::size_t>(budget(owner_->writesLeft, n));
        owner_->diskRoom -= n;
        if (bytes_->size() < pos_ + n) bytes_->resize(pos_ + n);
        if (n > 0) std::memcpy(bytes_->data() + pos_, data, n);
        // Called before the position moves on, so pos_ is still the start of the range just
        // written.
        if (n > 0 && owner_->afterWrite) owner_->afterWrite(*bytes_, pos_, n);
        pos_ += n;
        return static_cast<std::int64_t>(n);
    }

    std::int64_t position() override { return static_cast<std::int64_t>(pos_); }
    std::int64_t length() override { return static_cast<std::int64_t>(bytes_->size()); }
    // Fails under the same conditions as write: if writesLeft is 100, a write of 100 bytes
    // succeeds but the sync after it does not.
    bool sync() override { return !owner_->failWrites && owner_->writesLeft != 0; }

  private:
    // Takes up to `n` bytes from `left` (negative: unlimited) and returns how many.
    static std::uint64_t budget(std::int64_t& left, std::uint64_t n) {
        if (left < 0) return n;
        std::uint64_t taken = std::min(n, static_cast<std::uint64_t>(left));
        left -= static_cast<std::int64_t>(taken);
        return taken;
    }

    MemoryPlatform* owner_;
    std::shared_ptr<Bytes> bytes_;
    std::size_t pos_ = 0;
};

void MemoryPlatform::put(const std::string& name, Bytes bytes) {
    // Installs a new vector, so a handle opened earlier goes on seeing the former bytes.
    files[name] = std::make_shared<Bytes>(std::move(bytes));
    times[name] = now;
}

MemoryPlatform::Bytes MemoryPlatform::get(const std::string& name) const {
    auto it = files.find(name);
    return it == files.end() ? Bytes{} : *it->second;
}

std::unique_ptr<File> MemoryPlatform::openRead(const std::string& name) {
    auto it = files.find(name);
    if (it == files.end()) return nullptr;
    return std::make_unique<MemoryFile>(this, it->second);
}

std::unique_ptr<File> MemoryPlatform::standardInput() {
    return std::make_unique<MemoryFile>(this, input);
}

std::unique_ptr<File> MemoryPlatform::standardOutput() {
    outputTaken = true;
    return std::make_unique<MemoryFile>(this, output);
}

std::unique_ptr<File> MemoryPlatform::createNew(const std::string& name) {
    // Comes before the existence test, so a hook that puts a file under this name makes the
    // creation fail.
    if (onCreate) onCreate(name);
    if (failCreates || files.count(name) != 0) return nullptr;
    auto bytes = std::make_shared<Bytes>();
    files[name] = bytes;
    times[name] = now;
    return std::make_unique<MemoryFile>(this, bytes);
}

std::unique_ptr<File> MemoryPlatform::createTemporary(const std::string& name) {
    std::unique_ptr<File> file = createNew(name);
    // Recorded only on success; otherwise a signal would remove the file that already held the
    // name.
    if (file) temporaries.insert(name);
    return file;
}

bool MemoryPlatform::exists(const std::string& name) {
    return files.count(name) != 0;
}

bool MemoryPlatform::remove(const std::string& name) {
    temporaries.erase(name);
    asides.erase(name);
    unsettled.erase(name);
    auto it = files.find(name);
    if (it == files.end()) return false;
    diskRoom += it->second->size();
    buried_.push_back(it->second);
    files.erase(it);
    times.erase(name);
    return true;
}

bool MemoryPlatform::rename(const std::string& from, const std::string& to) {
    if (failRenames) return false;
    // Going on with equal names would erase the file's time at the end and drop its signal
    // records.
    if (from == to) return files.count(from) != 0;
    auto it = files.find(from);
    if (it == files.end()) return false;
    auto bytes = it->second;
    files.erase(it);
    // The records belong to the old name; moveAside and renameUnsettled add theirs only after this
    // has run.
    temporaries.erase(from);
    asides.erase(from);
    unsettled.erase(from);
    auto old = files.find(to);
    if (old != files.end()) {
        diskRoom += old->second->size();
        buried_.push_back(old->second);
    }
    files[to] = bytes;
    auto time = times.find(from);
    times[to] = time == times.end() ? now : time->second;
    times.erase(from);
    return true;
}

bool MemoryPlatform::renameNew(const std::string& from, const std::string& to) {
    if (files.count(to) != 0) return false;
    return rename(from, to);
}

bool MemoryPlatform::moveAside(const std::string& name, const std::string& aside) {
    if (files.count(name) == 0 || !renameNew(name, aside)) return false;
    asides[aside] = name;
    return true;
}

bool MemoryPlatform::renameUnsettled(const std::string& from, const std::string& to) {
    if (!rename(from, to)) return false;
    // Taken after the rename, so the inode is that of the file just moved in, not of the one it
    // replaced.
    unsettled[to] = inodeOf(to);
    return true;
}

void MemoryPlatform::settle(const std::string& name) {
    asides.erase(name);
    unsettled.erase(name);
}

void MemoryPlatform::endBySignal() {
    // Works on copies, because remove and rename erase from these containers and would upset the
    // loops.
    const std::set<std::string> temporary = temporaries;
    const std::map<std::string, std::uint64_t> named = unsettled;
    const std::map<std::string, std::string> moved = asides;
    for (const std::string& name : temporary) remove(name);
    for (const auto& [name, inode] : named) {
        // A different file that has since taken the name has another inode and stays.
        if (files.count(name) != 0 && inodeOf(name) == inode) remove(name);
    }
    // Must follow the removals, as renameNew refuses a name in use. If "a" was moved to "a.old"
    // and a new "a" is unsettled, the new one goes first and "a.old" becomes "a" again.
    for (const auto& [aside, name] : moved) renameNew(aside, name);
    temporaries.clear();
    unsettled.clear();
    asides.clear();
}

std::uint64_t MemoryPlatform::inodeOf(const std::string& name) const {
    // The address of the bytes serves as the number. at() throws for an unknown name, so callers
    // make sure the file exists.
    return reinterpret_cast<std::uintptr_t>(files.at(name).get());
}

bool MemoryPlatform::lookUp(const std::string& name, FileFacts* facts) {
    auto it = files.find(name);
    if (it == files.end()) return false;
    facts->directory = false;
    facts->device = 0;
    facts->inode = inodeOf(name);
    auto time = times.find(name);
    facts->modified = time == times.end() ? now : time->second;
    auto bits = permissions.find(name);
    facts->permissions = bits == permissions.end() ? 0644 : bits->second;
    return true;
}

bool MemoryPlatform::listDirectory(const std::string& name, std::vector<std::string>* names) {
    const std::string prefix = name.ends_with('/') ? name : name + "/";
    names->clear();
    for (const auto& [file, bytes] : files) {
        // For "d", the file "d/a" is listed as "a"; "d/b/c" is skipped, and "b" is not reported
        // either.
        if (file.starts_with(prefix) && file.find('/', prefix.size()) == std::string::npos) {
            names->push_back(file.substr(prefix.size()));
        }
    }
    return !names->empty();
}

bool MemoryPlatform::setPermissions(const std::string& name, std::uint32_t bits) {
    if (files.count(name) == 0) return false;
    permissions[name] = bits;
    return true;
}

bool MemoryPlatform::setModified(const std::string& name, const FileTime& time) {
    if (files.count(name) == 0) return false;
    times[name] = time;
    return true;
}

bool MemoryPlatform::nameFits(const std::string& name) {
    std::size_t slash = name.find_last_of('/');
    // Both limits are inclusive. For "dir/abc" the slash is at 3 and the size is 7, so the last
    // component counts 3.
    std::size_t last = slash == std::string::npos ? name.size() : name.size() - slash - 1;
    return name.size() <= pathMax && last <= nameMax;
}

std::uint64_t MemoryPlatform::randomNumber() {
    if (randomFn) return randomFn();
    // splitmix64: a different number every call, the same sequence in every test.
    std::uint64_t x = ++randomCount_ * 0x9E3779B97F4A7C15ull;
    // The shifts with xor and the odd multipliers can be undone, so different counts never yield
    // the same number.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

bool MemoryPlatform::freeSpace(const std::string& /*path*/, std::uint64_t* bytes) {
    // Changes only what is reported; writes are still bounded by diskRoom.
    if (freeSpaceFn) return freeSpaceFn(bytes);
    *bytes = diskRoom;
    return true;
}

int MemoryPlatform::waitKey() {
    ++keyWaits;
    if (!terminal) return -1;
    if (onKey) onKey();
    // onKey has already run and may have queued a key. If the queue is still empty, a set hook
    // yields a space, so the waiting code gets a key rather than -1.
    if (keys.empty()) return onKey ? ' ' : -1;
    int k = keys.front();
    keys.pop_front();
    return k;
}

void MemoryPlatform::drawRow(std::string_view text) {
    // The text is stored whole, not cut to the width.
    if (rowWidth() > 0) rows.emplace_back(text);
}

}  // namespace zolu
