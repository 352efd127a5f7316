// lib/pipe.h: bytes handed from a writer to a reader on another thread, as a file.
//
// READ ME FIRST: the writer's check compares the container with the WAV the samples make,
// and only the writer's caller has those bytes, as it hands them over. The writer puts
// each run into the pipe before it codes it; the check's thread reads them through a
// PipeFile, waiting while none are there. The pipe holds what the check has not read yet:
// no more than the check lags behind, which the check's own bounds hold. Once the
// PipeFile is gone (the check ended) the writer's bytes are dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace zolu::lib {

class Pipe {
  public:
    void put(const std::uint8_t* data, std::size_t count);
    // No more bytes are coming: a read at the end returns 0.
    void close();
    // Up to `count` bytes, waiting for at least one; 0 at the end.
    std::size_t take(std::uint8_t* dest, std::size_t count);
    void readerGone();

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::uint8_t> bytes_;
    bool closed_ = false;
    bool readerGone_ = false;
};

// The reading end: a file of `length` bytes that arrive as the writer puts them.
class PipeFile : public File {
  public:
    PipeFile(std::shared_ptr<Pipe> pipe, std::int64_t length)
        : pipe_(std::move(pipe)), length_(length) {}
    ~PipeFile() override { pipe_->readerGone(); }
    PipeFile(const PipeFile&) = delete;
    PipeFile& operator=(const PipeFile&) = delete;
    std::int64_t read(void* dest, std::size_t count) override;
    std::int64_t write(const void*, std::size_t) override { return -1; }
    std::int64_t position() override { return position_; }
    std::int64_t length() override { return length_; }
    bool sync() override { return true; }

  private:
    std::shared_ptr<Pipe> pipe_;
    std::int64_t length_;
    std::int64_t position_ = 0;
};

}  // namespace zolu::lib
