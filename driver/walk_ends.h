// driver/walk_ends.h: the two ends a compression's header walk runs between, a source
// file and the container's stream, shared by the command and the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/checked.h"
#include "driver/file_io.h"
#include "driver/wav_walk.h"
#include "stream/archive_stream.h"

namespace zolu {

class ReaderSource : public WalkSource {
  public:
    explicit ReaderSource(FileReader& reader) : reader_(reader) {}
    std::size_t read(std::uint8_t* dest, std::size_t count) override {
        return reader_.read(dest, count);
    }

  private:
    FileReader& reader_;
};

// A write the stream refuses ends the walk with the stream's error.
class StreamSink : public WalkSink {
  public:
    explicit StreamSink(ArchiveStream* stream) : stream_(stream) {}
    void write(const std::uint8_t* data, std::size_t count) override {
        check(writeBytes(stream_, data, static_cast<std::int64_t>(count)));
    }

  private:
    ArchiveStream* stream_;
};

}  // namespace zolu
