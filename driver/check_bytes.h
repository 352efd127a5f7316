// driver/check_bytes.h: the container bytes a check keeps for its readers.
//
// The writer hands the check every byte once, in runs; the check keeps each run as it
// came (shared, so that a reader copies out of it without holding the check's lock)
// until no part of the check will read it again. Two kinds of reader take them: the
// in-order reader through a KeptBytesFile, and the workers, each the bytes of one
// piece of the sound at a time, which they read through a BytesFile of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace zolu {

struct CheckShared;  // driver/check_shared.h

using ByteChunk = std::shared_ptr<const std::vector<std::uint8_t>>;

// Kept bytes from `from` on as the chunks that hold them: valid whatever happens to the
// kept bytes afterwards, as the chunks are shared.
struct ByteSpan {
    std::vector<ByteChunk> chunks;
    std::size_t offset = 0;  // of the first byte in the first chunk
    // The first `count` bytes of the span into `dest`.
    void copyTo(std::uint8_t* dest, std::size_t count) const;
};

// The bytes written so far, those before some position let go. Not locked: the check's
// mutex guards it.
class KeptBytes {
  public:
    void append(ByteChunk chunk);
    // The most bytes kept at once so far.
    std::int64_t mostHeld() const { return mostHeld_; }
    // All bytes ever appended, those let go included.
    std::int64_t written() const { return written_; }
    // Bytes kept now: from the first kept one to the last written.
    std::int64_t held() const {
        return written_ - (chunks_.empty() ? written_ : chunks_.front().start);
    }
    // Whether byte number `at`, when written, is still there (not let go).
    bool kept(std::int64_t at) const { return !chunks_.empty() && chunks_.front().start <= at; }
    // The chunks that hold [from, from + count); all of it must be kept and written.
    ByteSpan span(std::int64_t from, std::size_t count) const;
    void copyOut(std::int64_t from, std::uint8_t* dest, std::size_t count) const {
        span(from, count).copyTo(dest, count);
    }
    // Lets go of every chunk that lies wholly before byte `keep`.
    void dropBefore(std::int64_t keep);
    // Lets go of all of them (the check is over).
    void clear() { chunks_.clear(); }

  private:
    struct Kept {
        std::int64_t start;  // the number of its first byte
        ByteChunk bytes;
    };
    std::deque<Kept> chunks_;
    std::int64_t written_ = 0;
    std::int64_t mostHeld_ = 0;
};

// The container as the in-order reader sees it: the kept bytes from `at` on, waiting
// for those still to come; the end of the writing is the end of the file. Its position
// is the in-order reader's, which keeps the bytes from there while it is pinned.
class KeptBytesFile : public File {
  public:
    KeptBytesFile(CheckShared& shared, std::int64_t at) : s_(shared), at_(at) {}
    std::int64_t read(void* dest, std::size_t count) override;
    std::int64_t write(const void*, std::size_t) override { return -1; }
    std::int64_t position() override { return at_; }
    std::int64_t length() override { return INT64_MAX; }
    bool sync() override { return true; }

  private:
    CheckShared& s_;
    std::int64_t at_;
};

// A file over bytes in memory (a worker's piece of the container).
class BytesFile : public File {
  public:
    explicit BytesFile(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    std::int64_t read(void* dest, std::size_t count) override;
    std::int64_t write(const void*, std::size_t) override { return -1; }
    std::int64_t position() override { return static_cast<std::int64_t>(pos_); }
    std::int64_t length() override { return static_cast<std::int64_t>(bytes_.size()); }
    bool sync() override { return true; }

  private:
    const std::vector<std::uint8_t>& bytes_;  // not owned
    std::size_t pos_ = 0;
};

}  // namespace zolu
