/*
 * Lets a source that can be read only once be used again, on disk or in memory. Spool copies it to
 * a temporary file, and other code reaches the copy through the name it holds. ReplayFile keeps
 * what a first look reads, gives those bytes again after replay(), then passes reads straight to
 * the pipe.
 */
#include "driver/spool.h"

#include <algorithm>
#include <cstring>

#include "driver/commands.h"
#include "stream/archive_stream.h"
#include "stream/error.h"

namespace zolu {

Spool::~Spool() {
    // An empty name means that no temporary file was made, so there is nothing to remove.
    if (!name_.empty()) platform().remove(name_);
}

bool Spool::fill(File& from, const std::string& label, const std::string& besideName,
                 const std::string& elsewhere, std::string_view begins) {
    std::unique_ptr<File> to = createTempFile(besideName, &name_);
    if (!to && !elsewhere.empty()) {
        // A folder nobody may write to can still have its product on standard output.
        const std::size_t slash = besideName.find_last_of('/');
        // For "out/a.wav" the base is "a.wav", so with `elsewhere` as "/tmp" the second attempt is
        // made from "/tmp/a.wav".
        const std::string base =
            slash == std::string::npos ? besideName : besideName.substr(slash + 1);
        to = createTempFile(elsewhere + (elsewhere.ends_with('/') ? "" : "/") + base, &name_);
    }
    if (!to) refuseDirectory(besideName);
    std::vector<std::uint8_t> buffer(1 << 16);
    std::string first;  // the first bytes, while they are looked at
    for (;;) {
        const std::int64_t n = from.read(buffer.data(), buffer.size());
        if (n < 0) {
            setErrorText(0, label);
            raiseError(kErrRead);
        }
        if (n == 0) return true;
        // The beginning may arrive over several reads. With `begins` "ABCD", a read of "AB" passes
        // and a following "AX" makes "ABAX", which returns false. A source that ends early but
        // matches so far still returns true.
        if (first.size() < begins.size()) {
            first.append(
                reinterpret_cast<const char*>(buffer.data()),
                std::min<std::size_t>(static_cast<std::size_t>(n), begins.size() - first.size()));
            if (!begins.starts_with(first)) return false;
        }
        if (to->write(buffer.data(), static_cast<std::size_t>(n)) != n) {
            setErrorText(0, name_);
            raiseError(kErrWrite);
        }
    }
}

ReplayFile::ReplayFile(std::unique_ptr<File> pipe, std::size_t limit)
    : pipe_(std::move(pipe)), limit_(limit) {}

std::int64_t ReplayFile::read(void* dest, std::size_t count) {
    std::int64_t n = 0;
    if (replaying_ && at_ < kept_.size()) {
        // A read never joins kept bytes with fresh ones: it stops at the last kept byte, so a
        // count below the one asked for does not mean the end.
        n = static_cast<std::int64_t>(std::min(count, kept_.size() - at_));
        std::memcpy(dest, kept_.data() + at_, static_cast<std::size_t>(n));
        at_ += static_cast<std::size_t>(n);
        if (at_ == kept_.size()) {
            // Given again in full: nothing needs them any more.
            kept_.clear();
            kept_.shrink_to_fit();
            at_ = 0;
        }
    } else if (replaying_) {
        n = pipe_->read(dest, count);
    } else {
        // With a limit of 100 and 80 bytes kept, a request for 50 is cut to 20, and the next one
        // returns 0 as at an end of file.
        const std::size_t room = limit_ - kept_.size();
        if (room == 0) {
            limited_ = true;
            return 0;
        }
        n = pipe_->read(dest, std::min(count, room));
        if (n > 0) {
            const auto* bytes = static_cast<const std::uint8_t*>(dest);
            kept_.insert(kept_.end(), bytes, bytes + n);
        }
    }
    if (n > 0) position_ += n;
    return n;
}

void ReplayFile::replay() {
    // Call it once, after the look: the kept bytes are released as soon as they have been given
    // again.
    replaying_ = true;
    at_ = 0;
    position_ = 0;
}

}  // namespace zolu
