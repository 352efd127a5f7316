/*
 * Moves bytes between the codec and a caller's callbacks or memory, each source and sink keeping a
 * running count of what has passed. A callback failure is recorded in the shared IoFault, and
 * later calls in that direction then return -1 without running the callback again. readAll builds
 * on CallbackSource and collects until a read brings nothing more.
 */
#include "lib/io.h"

#include <algorithm>
#include <cstring>

namespace zolu::lib {

std::int64_t CallbackSource::read(void* dest, std::size_t count) {
    if (fault_->read) return -1;
    const std::size_t got = read_(user_, dest, count);
    // A callback that claims more than it was asked for has broken its promise as surely
    // as one that reports an error.
    if (got == ZOLU_IO_ERROR || got > count) {
        fault_->read = true;
        return -1;
    }
    position_ += static_cast<std::int64_t>(got);
    return static_cast<std::int64_t>(got);
}

std::int64_t MemorySource::read(void* dest, std::size_t count) {
    const std::size_t n = std::min(count, size_ - position_);
    if (n > 0) std::memcpy(dest, data_ + position_, n);
    position_ += n;
    return static_cast<std::int64_t>(n);
}

std::int64_t CallbackSink::write(const void* data, std::size_t count) {
    if (fault_->write) return -1;
    if (count == 0) return 0;
    if (write_(user_, data, count) != count) {
        fault_->write = true;
        return -1;
    }
    written_ += static_cast<std::int64_t>(count);
    return static_cast<std::int64_t>(count);
}

std::int64_t BufferSink::write(const void* data, std::size_t count) {
    // Once size_ has passed capacity_ the subtraction below would wrap, so such writes are counted
    // without a copy. With capacity 10 and size_ 8, a write of five bytes stores two and leaves
    // size_ at 13.
    if (size_ < capacity_) {
        const std::size_t n = std::min(count, capacity_ - size_);
        std::memcpy(out_ + size_, data, n);
    }
    size_ += count;
    return static_cast<std::int64_t>(count);
}

std::vector<std::uint8_t> readAll(zolu_read_fn read, void* user, IoFault* fault) {
    CallbackSource source(read, user, fault);
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t kStep = 1 << 16;
    for (;;) {
        const std::size_t at = bytes.size();
        bytes.resize(at + kStep);
        const std::int64_t got = source.read(bytes.data() + at, kStep);
        // An error ends the loop just as the end of input does, with the bytes so far returned;
        // fault->read tells the two apart.
        if (got <= 0) {
            bytes.resize(at);
            return bytes;
        }
        bytes.resize(at + static_cast<std::size_t>(got));
    }
}

}  // namespace zolu::lib
