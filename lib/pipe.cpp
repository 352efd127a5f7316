/*
 * Passes bytes between two threads through a queue under one mutex: put appends and wakes the
 * reader, take waits for bytes or for the close, then removes what it copies out. put does not
 * wait for the reader to catch up. After readerGone, queued and later bytes are dropped.
 */
#include "lib/pipe.h"

#include <algorithm>

namespace zolu::lib {

void Pipe::put(const std::uint8_t* data, std::size_t count) {
    {
        std::lock_guard lock(mutex_);
        if (readerGone_) return;
        bytes_.insert(bytes_.end(), data, data + count);
    }
    arrived_.notify_one();
}

void Pipe::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    arrived_.notify_one();
}

std::size_t Pipe::take(std::uint8_t* dest, std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return closed_ || !bytes_.empty(); });
    // Bytes still queued at the close are handed out first; the 0 that means the end comes once
    // the queue is empty.
    const std::size_t n = std::min(count, bytes_.size());
    std::copy_n(bytes_.begin(), n, dest);
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

void Pipe::readerGone() {
    std::lock_guard lock(mutex_);
    readerGone_ = true;
    bytes_.clear();
}

std::int64_t PipeFile::read(void* dest, std::size_t count) {
    const std::size_t n = pipe_->take(static_cast<std::uint8_t*>(dest), count);
    position_ += static_cast<std::int64_t>(n);
    return static_cast<std::int64_t>(n);
}

}  // namespace zolu::lib
