// lib/io.h: the library's callers' bytes as the files the codec reads and writes.
//
// READ ME FIRST: the codec's streams read and write through platform Files. Each class
// here is one of the ways a caller hands over bytes (a read callback, a memory block, a
// write callback, a buffer of fixed capacity). A callback that reports an error marks the
// file's IoFault, so that the error the stream then raises is told apart from a
// container that ends early: both look like a failed read from below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "zolu/zolu.h"

namespace zolu::lib {

// Whether a caller's callback failed, set by the files below and read at the boundary.
struct IoFault {
    bool read = false;
    bool write = false;
};

// Reads through a caller's read callback, in order, once.
class CallbackSource : public File {
  public:
    CallbackSource(zolu_read_fn readFn, void* user, IoFault* fault)
        : read_(readFn), user_(user), fault_(fault) {}
    std::int64_t read(void* dest, std::size_t count) override;
    std::int64_t write(const void*, std::size_t) override { return -1; }
    std::int64_t position() override { return position_; }
    std::int64_t length() override { return -1; }
    bool sync() override { return true; }

  private:
    zolu_read_fn read_;
    void* user_;
    IoFault* fault_;
    std::int64_t position_ = 0;
};

// Reads a block of memory the caller keeps.
class MemorySource : public File {
  public:
    MemorySource(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    std::int64_t read(void* dest, std::size_t count) override;
    std::int64_t write(const void*, std::size_t) override { return -1; }
    std::int64_t position() override { return static_cast<std::int64_t>(position_); }
    std::int64_t length() override { return static_cast<std::int64_t>(size_); }
    bool sync() override { return true; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Writes through a caller's write callback.
class CallbackSink : public File {
  public:
    CallbackSink(zolu_write_fn writeFn, void* user, IoFault* fault)
        : write_(writeFn), user_(user), fault_(fault) {}
    std::int64_t read(void*, std::size_t) override { return -1; }
    std::int64_t write(const void* data, std::size_t count) override;
    std::int64_t position() override { return written_; }
    std::int64_t length() override { return written_; }
    bool sync() override { return true; }

  private:
    zolu_write_fn write_;
    void* user_;
    IoFault* fault_;
    std::int64_t written_ = 0;
};

// Writes into a caller's buffer of `capacity` bytes; what does not fit is counted, so
// that the caller learns the size it needs.
class BufferSink : public File {
  public:
    BufferSink(void* out, std::size_t capacity)
        : out_(static_cast<std::uint8_t*>(out)), capacity_(capacity) {}
    std::int64_t read(void*, std::size_t) override { return -1; }
    std::int64_t write(const void* data, std::size_t count) override;
    std::int64_t position() override { return static_cast<std::int64_t>(size_); }
    std::int64_t length() override { return static_cast<std::int64_t>(size_); }
    bool sync() override { return true; }
    std::size_t size() const { return size_; }
    bool overflowed() const { return size_ > capacity_; }

  private:
    std::uint8_t* out_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

// All of a read callback's bytes, to its end.
std::vector<std::uint8_t> readAll(zolu_read_fn read, void* user, IoFault* fault);

}  // namespace zolu::lib
