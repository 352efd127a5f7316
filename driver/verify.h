// driver/verify.h: checks a container while it is being written.
//
// READ ME FIRST: a ContainerCheck receives every byte the container stream writes
// (it is the stream's tee) and expands them on a thread of its own, comparing
// each expanded byte with the original WAV file, which it reads through a second
// handle. It holds only a bounded queue of container bytes, so memory stays flat
// whatever the file size; when the queue is full the writer waits. `finish` tells
// whether the container gives back the original exactly.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "stream/archive_stream.h"

namespace zolu {

// A one-way byte queue between two threads, bounded in size.
class BytePipe {
public:
    explicit BytePipe(std::size_t capacity) : capacity_(capacity) {}
    // Waits while the queue is full. Does nothing once the reader has given up.
    void push(const std::uint8_t* data, std::size_t count);
    // Waits for bytes; returns how many were copied, 0 once closed and empty.
    std::size_t pull(std::uint8_t* dest, std::size_t count);
    void close();    // writer: no more bytes
    void abandon();  // reader: no more reads, drop whatever comes

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t>> chunks_;
    std::size_t offset_ = 0;  // bytes of the front chunk already pulled
    std::size_t queued_ = 0;
    std::size_t capacity_;
    bool closed_ = false;
    bool abandoned_ = false;
};

class ContainerCheck : public StreamTee {
public:
    // `original` is a fresh handle on the WAV file being compressed.
    ContainerCheck(std::unique_ptr<File> original, std::string originalName,
                   std::string containerName);
    ~ContainerCheck() override;
    ContainerCheck(const ContainerCheck&) = delete;
    ContainerCheck& operator=(const ContainerCheck&) = delete;

    void written(const std::uint8_t* data, std::size_t count) override;
    // Waits for the check to end after the last byte. false with the reason in *why
    // when the container does not give back the original.
    bool finish(std::string* why);

private:
    void run();

    BytePipe pipe_;
    std::unique_ptr<File> original_;
    std::string originalName_;
    std::string containerName_;
    bool passed_ = false;
    std::string reason_;
    std::thread thread_;
};

}  // namespace zolu
