// driver/spool.h: the bytes of a source that is read once (standard input, a FIFO), for a
// command that needs them more than once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zolu {

// The bytes kept in a temporary file for the command's run, removed when it ends.
class Spool {
  public:
    Spool() = default;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool();
    // Copies the rest of `from` (`label` in messages) into a temporary file beside
    // `besideName` (after "-" in the working directory), or in `elsewhere` (a directory for
    // temporary files) when that directory takes no new file. With `begins`, stops as soon
    // as the first bytes are known not to be those, and returns false: a source that cannot
    // be what the command reads is not copied to its end.
    bool fill(File& from, const std::string& label, const std::string& besideName,
              const std::string& elsewhere, std::string_view begins = {});
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

// A pipe read twice from its start: a first look, whose bytes are kept (up to `limit`, where
// the look finds the pipe's end), then the same bytes again and the rest of the pipe.
class ReplayFile : public File {
  public:
    ReplayFile(std::unique_ptr<File> pipe, std::size_t limit);
    std::int64_t read(void* dest, std::size_t count) override;
    std::int64_t write(const void*, std::size_t) override { return -1; }
    std::int64_t position() override { return position_; }
    std::int64_t length() override { return -1; }
    bool sync() override { return false; }
    // Starts again from the first byte; the look ends.
    void replay();
    // Whether the look stopped at the limit, before the pipe's end.
    bool limited() const { return limited_; }

  private:
    std::unique_ptr<File> pipe_;
    std::size_t limit_;
    std::vector<std::uint8_t> kept_;
    bool replaying_ = false;
    bool limited_ = false;
    std::size_t at_ = 0;  // replaying: the next kept byte to give
    std::int64_t position_ = 0;
};

// Another file, not owned: for a stream that must own its file when the caller still
// wants to read on from it afterwards.
class BorrowedFile : public File {
  public:
    explicit BorrowedFile(File& file) : file_(file) {}
    std::int64_t read(void* dest, std::size_t count) override { return file_.read(dest, count); }
    std::int64_t write(const void* data, std::size_t count) override {
        return file_.write(data, count);
    }
    std::int64_t position() override { return file_.position(); }
    std::int64_t length() override { return file_.length(); }
    bool sync() override { return file_.sync(); }

  private:
    File& file_;
};

}  // namespace zolu
