/*
 * Keeps container bytes as shared chunks and reads them back by position. append numbers each
 * chunk by its first byte, span finds the chunks over a range, copyTo gathers them and dropBefore
 * lets go from the front. KeptBytesFile::read joins these under the shared mutex, waiting until
 * there is something to read, while BytesFile::read serves a plain buffer without a lock.
 */
#include "driver/check_bytes.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "driver/check_shared.h"

namespace zolu {

void ByteSpan::copyTo(std::uint8_t* dest, std::size_t count) const {
    std::size_t at = offset;
    for (const ByteChunk& c : chunks) {
        if (count == 0) break;
        const std::size_t n = std::min(count, c->size() - at);
        std::memcpy(dest, c->data() + at, n);
        dest += n;
        count -= n;
        // Only the first chunk is entered part-way: with offset 90 into chunks of 100, 30 bytes
        // come as 10 and then 20.
        at = 0;
    }
}

void KeptBytes::append(ByteChunk chunk) {
    // The size is taken first, as the move below empties chunk.
    const auto count = static_cast<std::int64_t>(chunk->size());
    chunks_.push_back({written_, std::move(chunk)});
    written_ += count;
    mostHeld_ = std::max(mostHeld_, held());
}

ByteSpan KeptBytes::span(std::int64_t from, std::size_t count) const {
    // The last chunk that starts at or before `from`.
    auto k = std::upper_bound(chunks_.begin(), chunks_.end(), from,
                              [](std::int64_t at, const Kept& c) { return at < c.start; });
    if (k != chunks_.begin()) --k;
    ByteSpan span;
    span.offset = static_cast<std::size_t>(from - k->start);
    const std::int64_t past = from + static_cast<std::int64_t>(count);
    // With chunks starting at 0, 100 and 200, 50 bytes from 150 need the second alone, entered at
    // 50.
    for (; k != chunks_.end() && k->start < past; ++k) span.chunks.push_back(k->bytes);
    return span;
}

void KeptBytes::dropBefore(std::int64_t keep) {
    // A chunk that ends exactly at keep goes; one that reaches past it stays whole.
    while (!chunks_.empty() &&
           chunks_.front().start + static_cast<std::int64_t>(chunks_.front().bytes->size()) <=
               keep) {
        chunks_.pop_front();
    }
}

std::int64_t KeptBytesFile::read(void* dest, std::size_t count) {
    std::unique_lock lock(s_.mutex);
    const KeptBytes& bytes = s_.bytes;
    s_.changed.wait(lock, [&] { return s_.abandoned || s_.closed || bytes.written() > at_; });
    if (s_.abandoned) return 0;
    // Cannot happen: the reader keeps the bytes from its position.
    if (bytes.written() > at_ && !bytes.kept(at_)) return -1;
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(count), bytes.written() - at_));
    bytes.copyOut(at_, static_cast<std::uint8_t*>(dest), n);
    at_ += static_cast<std::int64_t>(n);
    // Stored under the lock before the others are woken, so they see the new position.
    s_.serialAt = at_;
    s_.trim();
    s_.changed.notify_all();
    return static_cast<std::int64_t>(n);
}

std::int64_t BytesFile::read(void* dest, std::size_t count) {
    // pos_ never passes the size, so the subtraction cannot wrap; at the end n is 0.
    const std::size_t n = std::min(count, bytes_.size() - pos_);
    if (n > 0) std::memcpy(dest, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<std::int64_t>(n);
}

}  // namespace zolu
