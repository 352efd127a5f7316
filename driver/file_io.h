// driver/file_io.h: the WAV side of a command, read and written through buffers.
//
// The driver moves WAV bytes one at a time; these classes keep that cheap and turn
// every failure of the file underneath into the numbered error that names the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zolu {

// The source `name` opened for reading: standard input for "-", else the file; nullptr
// when it cannot be opened.
std::unique_ptr<File> openSource(const std::string& name);

// Sequential reads from one open file.
class FileReader {
  public:
    FileReader(std::unique_ptr<File> file, std::string name);

    // Up to `count` bytes into `dest`; fewer only at the end of the file. A failing
    // read raises "Unable to read from file".
    std::size_t read(std::uint8_t* dest, std::size_t count);
    // The next byte. The end of the file counts as a failing read: the caller knows
    // from the file's length how many bytes are there.
    std::uint8_t byte() {
        if (pos_ == len_) refill();
        return buffer_[pos_++];
    }
    // Length of the file in bytes; raises "Unable to read from file" when unknown.
    std::int64_t length();
    const std::string& name() const { return name_; }

  private:
    void refill();
    [[noreturn]] void fail();

    std::unique_ptr<File> file_;
    std::string name_;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

// Where expanded WAV bytes go: a file, or a check against the original.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual void write(const std::uint8_t* data, std::size_t count) = 0;
};

// Takes expanded bytes that nobody wants: a test of a container, or of a reading of it.
class DiscardSink : public ByteSink {
  public:
    void write(const std::uint8_t*, std::size_t) override {}
};

// A file that appears under its name only when it is complete: the bytes go into a
// temporary file created exclusively beside the final name (createTempFile), which
// commit() makes durable and renames. Destroyed without a commit, it removes the
// temporary file, so a failed command leaves any older file of the final name untouched.
// The name "-" writes standard output as it comes, with nothing to rename or remove.
class OutputFile : public ByteSink {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() override;

    // Creates the temporary file for `finalName`. false when its directory takes no new file.
    bool open(const std::string& finalName);
    // Writes into the FIFO or character device `name` as it comes, as into standard
    // output. false when it cannot be opened.
    bool openThrough(const std::string& name);
    void write(const std::uint8_t* data, std::size_t count) override;
    // Whether what was written can be taken back: not on standard output.
    bool retractable() const { return !standard_; }
    // Takes back everything written, in a new temporary file. false when none can be
    // created.
    bool restart();
    // Writes what is buffered, syncs and renames the temporary file to the final name.
    // Raises "Unable to write to file" or "Unable to rename temp file" on failure.
    void commit();

  private:
    void drain();

    std::unique_ptr<File> file_;
    std::string finalName_;
    std::string tempName_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
    bool standard_ = false;  // standard output: no temporary file
};

}  // namespace zolu
