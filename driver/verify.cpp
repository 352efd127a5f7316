#include "driver/verify.h"

#include <algorithm>
#include <cstring>

#include "driver/container.h"
#include "driver/file_io.h"
#include "driver/payload.h"
#include "driver/wav_walk.h"
#include "stream/error.h"

namespace zolu {
namespace {

// Enough for the checker to fall well behind the writer without stalling it.
constexpr std::size_t kPipeCapacity = 8u << 20;

struct Mismatch {
    std::string what;
};

// The container side of the pipe, read by an ArchiveStream.
class PipeFile : public File {
public:
    explicit PipeFile(BytePipe* pipe) : pipe_(pipe) {}
    std::int64_t read(void* dest, std::size_t count) override {
        std::size_t n = pipe_->pull(static_cast<std::uint8_t*>(dest), count);
        pos_ += static_cast<std::int64_t>(n);
        return static_cast<std::int64_t>(n);
    }
    std::int64_t write(const void*, std::size_t) override { return -1; }
    std::int64_t position() override { return pos_; }
    std::int64_t length() override { return INT64_MAX; }
    bool sync() override { return true; }

private:
    BytePipe* pipe_;
    std::int64_t pos_ = 0;
};

// Compares everything written to it with the original file, in order.
class CompareSink : public WalkSink, public ByteSink {
public:
    explicit CompareSink(FileReader& original) : original_(original) {}
    void write(const std::uint8_t* data, std::size_t count) override {
        while (count > 0) {
            std::size_t piece = std::min(count, sizeof expected_);
            if (original_.read(expected_, piece) != piece) throw Mismatch{"it is longer than the original"};
            if (std::memcmp(expected_, data, piece) != 0) {
                throw Mismatch{"it differs from the original near byte " + std::to_string(compared_)};
            }
            compared_ += piece;
            data += piece;
            count -= piece;
        }
    }
    std::uint64_t compared() const { return compared_; }

private:
    FileReader& original_;
    std::uint8_t expected_[16384];
    std::uint64_t compared_ = 0;
};

}  // namespace

void BytePipe::push(const std::uint8_t* data, std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return abandoned_ || queued_ < capacity_; });
    if (abandoned_ || count == 0) return;
    chunks_.emplace_back(data, data + count);
    queued_ += count;
    changed_.notify_all();
}

std::size_t BytePipe::pull(std::uint8_t* dest, std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !chunks_.empty(); });
    std::size_t done = 0;
    while (done < count && !chunks_.empty()) {
        std::vector<std::uint8_t>& front = chunks_.front();
        std::size_t piece = std::min(count - done, front.size() - offset_);
        std::memcpy(dest + done, front.data() + offset_, piece);
        done += piece;
        offset_ += piece;
        if (offset_ == front.size()) {
            queued_ -= front.size();
            chunks_.pop_front();
            offset_ = 0;
        }
    }
    changed_.notify_all();
    return done;
}

void BytePipe::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

void BytePipe::abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    chunks_.clear();
    queued_ = 0;
    offset_ = 0;
    changed_.notify_all();
}

ContainerCheck::ContainerCheck(std::unique_ptr<File> original, std::string originalName,
                               std::string containerName)
    : pipe_(kPipeCapacity),
      original_(std::move(original)),
      originalName_(std::move(originalName)),
      containerName_(std::move(containerName)) {
    thread_ = std::thread([this] { run(); });
}

ContainerCheck::~ContainerCheck() {
    pipe_.close();
    if (thread_.joinable()) thread_.join();
}

void ContainerCheck::written(const std::uint8_t* data, std::size_t count) {
    pipe_.push(data, count);
}

bool ContainerCheck::finish(std::string* why) {
    pipe_.close();
    if (thread_.joinable()) thread_.join();
    if (!passed_) *why = reason_;
    return passed_;
}

void ContainerCheck::run() {
    std::string reported;
    ErrorCapture capture(&reported);
    try {
        FileReader original(std::move(original_), originalName_);
        CompareSink compare(original);
        ArchiveStream stream;
        int r = openStreaming(&stream, std::make_unique<PipeFile>(&pipe_), containerName_);
        if (r < 0) raiseError(r);
        std::uint8_t head[4];
        r = readBytes(&stream, head, sizeof head);
        if (r < 0) raiseError(r);
        if (std::memcmp(head, kMagic, sizeof kMagic) != 0 ||
            head[3] != static_cast<std::uint8_t>(kVersionChar)) {
            throw Mismatch{"its magic or version is wrong"};
        }
        ContainerSource from(&stream);
        WaveHeader header;
        if (walkChunks(from, &compare, &header) != WalkEnd::kData) {
            throw Mismatch{"its header chunks are incomplete"};
        }
        std::uint32_t restLength = readRestLength(&stream);
        if (stream.status < 0) raiseError(stream.status);
        if (original.length() - header.headerBytes != std::int64_t{restLength}) {
            throw Mismatch{"its length field is wrong"};
        }
        PayloadCoders coders;
        PayloadPlan plan = planPayload(header.format, header.dataSize, restLength);
        expandPayload(coders, &stream, compare, plan, std::string(), true);
        if (stream.status < 0) raiseError(stream.status);
        std::uint8_t extra = 0;
        if (original.read(&extra, 1) != 0) throw Mismatch{"it is shorter than the original"};
        passed_ = true;
    } catch (const Mismatch& m) {
        reason_ = m.what;
    } catch (const ProcessExit&) {
        reason_ = reported.empty() ? std::string("it cannot be expanded") : reported;
    } catch (const std::exception& e) {
        reason_ = e.what();
    }
    // Whatever is still to come is of no interest now; the writer must not wait for us.
    pipe_.abandon();
}

}  // namespace zolu
