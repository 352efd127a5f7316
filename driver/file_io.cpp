/*
 * Buffers WAV bytes between the driver and platform files, 65536 bytes at a time in each
 * direction. A reader hands out bytes from its buffer and asks the file for more once the read
 * position meets the filled length. An output collects bytes until its buffer is full, and
 * commit() writes the rest before the rename. An open file handle marks an output as unfinished:
 * commit() drops it on success, and the destructor cleans up only while it is still held.
 */
#include "driver/file_io.h"

#include <algorithm>
#include <cstring>

#include "driver/names.h"
#include "stream/archive_stream.h"
#include "stream/error.h"

namespace zolu {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;

}  // namespace

std::unique_ptr<File> openSource(const std::string& name) {
    return isStandardStream(name) ? platform().standardInput() : platform().openRead(name);
}

FileReader::FileReader(std::unique_ptr<File> file, std::string name)
    : file_(std::move(file)), name_(std::move(name)), buffer_(kBufferSize) {}

void FileReader::fail() {
    setErrorText(0, name_);
    raiseError(kErrRead);
}

// Called with the buffer used up, since it overwrites it from the start. Unlike read(), it treats
// the end of the file as a failure, because byte() must return something.
void FileReader::refill() {
    std::int64_t n = file_->read(buffer_.data(), buffer_.size());
    if (n <= 0) fail();
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
}

// With 10 bytes buffered and 70000 wanted, full reads from the file give pieces of 10, 65536 and
// 4454.
std::size_t FileReader::read(std::uint8_t* dest, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (pos_ == len_) {
            std::int64_t n = file_->read(buffer_.data(), buffer_.size());
            if (n < 0) fail();
            if (n == 0) break;
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
        }
        std::size_t piece = std::min(count - done, len_ - pos_);
        std::memcpy(dest + done, buffer_.data() + pos_, piece);
        pos_ += piece;
        done += piece;
    }
    return done;
}

std::int64_t FileReader::length() {
    std::int64_t n = file_->length();
    if (n < 0) fail();
    return n;
}

OutputFile::~OutputFile() {
    // Still set after a commit that failed in drain() or sync(), so those paths leave their
    // temporary file to be removed here.
    if (file_ && !standard_) {
        const std::string where = removeWhereItWent(*file_, tempName_);
        file_.reset();
        if (where.empty()) {
            platform().remove(tempName_);
        } else {
            platform().writeOut(removedElsewhereNote(where) + "\n");
        }
    }
}

bool OutputFile::open(const std::string& finalName) {
    standard_ = isStandardOutput(finalName);
    if (standard_) {
        file_ = platform().standardOutput();
        tempName_ = destinationLabel(finalName);
    } else {
        file_ = createTempFile(finalName, &tempName_);
    }
    if (!file_) return false;
    finalName_ = finalName;
    buffer_.assign(kBufferSize, 0);
    used_ = 0;
    return true;
}

bool OutputFile::openThrough(const std::string& name) {
    standard_ = true;
    file_ = platform().openWritesThrough(name);
    if (!file_) return false;
    tempName_ = finalName_ = name;
    buffer_.assign(kBufferSize, 0);
    used_ = 0;
    return true;
}

bool OutputFile::restart() {
    file_.reset();
    platform().remove(tempName_);
    // Bytes still buffered belong to the abandoned attempt and must not reach the new file.
    used_ = 0;
    file_ = createTempFile(finalName_, &tempName_);
    return file_ != nullptr;
}

void OutputFile::drain() {
    std::size_t done = 0;
    while (done < used_) {
        std::int64_t n = file_->write(buffer_.data() + done, used_ - done);
        if (n <= 0) {
            // Starts nonzero, so the disk is called full only when the query succeeds and reports
            // 0.
            std::uint64_t room = 1;
            if (n == 0 && !standard_ && platform().freeSpace(tempName_, &room) && room == 0) {
                // The user knows the output, not the temporary file that becomes it.
                setErrorText(0, finalName_);
                setErrorText(kReasonSlot, "The disk is full.");
            } else {
                setErrorText(0, tempName_);
            }
            raiseError(kErrWrite);
        }
        done += static_cast<std::size_t>(n);
    }
    used_ = 0;
}

void OutputFile::write(const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        // Drains only when more bytes arrive, so a full buffer can wait for commit().
        if (used_ == buffer_.size()) drain();
        std::size_t piece = std::min(count, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, data, piece);
        used_ += piece;
        data += piece;
        count -= piece;
    }
}

void OutputFile::commit() {
    drain();
    if (standard_) {
        file_.reset();
        return;
    }
    if (!file_->sync()) {
        setErrorText(0, tempName_);
        raiseError(kErrWrite);
    }
    // Held open until it has its name, to be found again should its folder move meanwhile.
    if (!platform().rename(tempName_, finalName_)) {
        // Needs the open handle, so it comes before the reset; with the handle gone, the
        // destructor does not repeat the removal.
        const std::string where = removeWhereItWent(*file_, tempName_);
        if (where.empty()) {
            platform().remove(tempName_);
        } else {
            setErrorText(kReasonSlot, removedElsewhereNote(where));
        }
        file_.reset();
        setErrorText(0, tempName_);
        setErrorText(1, finalName_);
        raiseError(kErrRename);
    }
    file_.reset();
}

}  // namespace zolu
