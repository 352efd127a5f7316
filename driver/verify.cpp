#include "driver/verify.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

#include "coding/arith.h"
#include "driver/checked.h"
#include "driver/container.h"
#include "driver/file_io.h"
#include "driver/payload.h"
#include "driver/wav_walk.h"
#include "stream/error.h"

namespace zolu {
namespace {

// Container bytes kept for the check's readers before the writer waits for them.
constexpr std::size_t kKeptBytes = 8u << 20;
// Checkpoints waiting beyond those the workers may take at once.
constexpr std::size_t kSpareCheckpoints = 3;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

struct Mismatch {
    std::string what;
};

// The expanding coder after a block: its interval and code, and the coder's bits it has
// taken, counted from its first.
struct CoderAfter {
    std::uint32_t low = 0, high = 0, code = 0;
    std::int64_t taken = 0;
};

// The blocks from one checkpoint to the next, expanded by one worker.
struct Segment {
    CodecCheckpoint start;  // the first: block 0 and a codec fresh from its start
    bool claimed = false;
    bool done = false;
    std::string failure;  // when done: why the piece does not expand as it was coded
    std::vector<DecodedBlock> blocks;
    std::vector<CoderAfter> after;
};

// Compares everything written to it with the original file, in order.
class CompareSink : public WalkSink, public ByteSink {
  public:
    explicit CompareSink(FileReader& original) : original_(original) {}
    void write(const std::uint8_t* data, std::size_t count) override {
        while (count > 0) {
            std::size_t piece = std::min(count, sizeof expected_);
            if (original_.read(expected_, piece) != piece)
                throw Mismatch{"it is longer than the original"};
            if (std::memcmp(expected_, data, piece) != 0) {
                throw Mismatch{"it differs from the original near byte " +
                               std::to_string(compared_)};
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

// A file over bytes in memory (a worker's piece of the container).
class BytesFile : public File {
  public:
    explicit BytesFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::int64_t read(void* dest, std::size_t count) override {
        const std::size_t n = std::min(count, bytes_.size() - pos_);
        if (n > 0) std::memcpy(dest, bytes_.data() + pos_, n);
        pos_ += n;
        return static_cast<std::int64_t>(n);
    }
    std::int64_t write(const void*, std::size_t) override { return -1; }
    std::int64_t position() override { return static_cast<std::int64_t>(pos_); }
    std::int64_t length() override { return static_cast<std::int64_t>(bytes_.size()); }
    bool sync() override { return true; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

struct ContainerCheck::Shared {
    std::mutex mutex;
    std::condition_variable changed;

    // The container bytes still wanted, in arrival order: chunk k starts at chunkStart[k].
    // Shared, so that a worker copies its piece's bytes without holding the mutex.
    std::deque<std::shared_ptr<const std::vector<std::uint8_t>>> chunks;
    std::deque<std::int64_t> chunkStart;
    std::int64_t written = 0;
    bool closed = false;     // the writer is done
    bool abandoned = false;  // the check is over: drop whatever comes

    // The reader that walks the container in order; it keeps the bytes from its position.
    std::int64_t serialAt = 0;
    bool serialPinned = true;

    // The sound, in pieces: where the coder's bits begin and the format, once the reader
    // has walked the header; the pieces not yet taken by the reader, the first of them
    // number `taken`.
    bool layoutKnown = false;
    std::int64_t payloadStart = 0;
    WaveFormat format;
    std::deque<Segment> segments;
    std::size_t workers = 0;
    std::int64_t totalBlocks = -1;  // known once the compression has coded its last block
    CoderPoint end;
    bool soundOver = false;  // the reader has all the blocks it wants

    // All below with the mutex held.
    std::int64_t byteOfBit(std::int64_t bit) const { return payloadStart + 4 * (bit / 32); }
    bool endKnown(std::size_t i) const { return i + 1 < segments.size() || totalBlocks >= 0; }
    const CoderPoint& endPoint(std::size_t i) const {
        return i + 1 < segments.size() ? segments[i + 1].start.coder : end;
    }
    std::int64_t endBlock(std::size_t i) const {
        return i + 1 < segments.size() ? segments[i + 1].start.block : totalBlocks;
    }
    // One past the last byte the expansion of piece i can read: the word that holds its
    // last bit, and one more.
    std::int64_t bytesFor(std::size_t i) const { return byteOfBit(endPoint(i).steps + 17) + 8; }
    bool ready(std::size_t i) const {
        return layoutKnown && !soundOver && endKnown(i) && (closed || written >= bytesFor(i));
    }
    // Bytes from `before` up to `written` let a reader go on that waits for them: the
    // in-order reader while it reads the stream, or a worker whose piece they complete.
    // Waking the others for every run of bytes would cost the writer a system call each
    // time for nothing.
    bool wantsBytesUpTo(std::int64_t before) const {
        if (serialPinned && serialAt >= before) return true;
        const std::size_t window = std::min(segments.size(), workers + 1);
        for (std::size_t i = 0; i < window; ++i) {
            if (!segments[i].claimed && bytesFor(i) > before && ready(i)) return true;
        }
        return false;
    }
    // Some part of the check can go on without more bytes, and so will let go of some.
    bool progressPossible() const {
        if (serialPinned && serialAt < written) return true;
        return !soundOver && !segments.empty() && (segments.front().claimed || ready(0));
    }
    bool full() const {
        return written - (chunkStart.empty() ? written : chunkStart.front()) >
               static_cast<std::int64_t>(kKeptBytes);
    }
    void trim() {
        std::int64_t keep = serialPinned ? serialAt : kNever;
        if (!soundOver && !segments.empty()) {
            keep = std::min(keep, layoutKnown ? byteOfBit(segments.front().start.coder.steps) : 0);
        }
        while (!chunks.empty() &&
               chunkStart.front() + static_cast<std::int64_t>(chunks.front()->size()) <= keep) {
            chunks.pop_front();
            chunkStart.pop_front();
        }
    }
    // The chunks that hold bytes [from, from + count), all still kept, with the offset of
    // `from` in the first.
    struct Span {
        std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> chunks;
        std::size_t offset = 0;
    };
    Span spanOf(std::int64_t from, std::size_t count) const {
        Span span;
        std::size_t k = 0;
        while (k + 1 < chunks.size() && chunkStart[k + 1] <= from) ++k;
        span.offset = static_cast<std::size_t>(from - chunkStart[k]);
        const std::int64_t past = from + static_cast<std::int64_t>(count);
        for (; k < chunks.size() && chunkStart[k] < past; ++k) span.chunks.push_back(chunks[k]);
        return span;
    }
    void copyOut(std::int64_t from, std::uint8_t* dest, std::size_t count) const {
        copySpan(spanOf(from, count), dest, count);
    }
    static void copySpan(const Span& span, std::uint8_t* dest, std::size_t count) {
        std::size_t at = span.offset;
        for (const auto& c : span.chunks) {
            if (count == 0) break;
            const std::size_t n = std::min(count, c->size() - at);
            std::memcpy(dest, c->data() + at, n);
            dest += n;
            count -= n;
            at = 0;
        }
    }
    bool kept(std::int64_t from) const { return !chunkStart.empty() && chunkStart.front() <= from; }
};

namespace {

using Shared = ContainerCheck::Shared;

// The container as the in-order reader sees it: the bytes from `at` on, waiting for
// those still to come; the end of the writing is the end of the file.
class KeptBytesFile : public File {
  public:
    KeptBytesFile(Shared& shared, std::int64_t at) : s_(shared), at_(at) {}
    std::int64_t read(void* dest, std::size_t count) override {
        std::unique_lock lock(s_.mutex);
        s_.changed.wait(lock, [&] { return s_.abandoned || s_.closed || s_.written > at_; });
        if (s_.abandoned) return 0;
        if (s_.written > at_ && !s_.kept(at_)) return -1;  // cannot happen: the reader keeps them
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(count), s_.written - at_));
        s_.copyOut(at_, static_cast<std::uint8_t*>(dest), n);
        at_ += static_cast<std::int64_t>(n);
        s_.serialAt = at_;
        s_.trim();
        s_.changed.notify_all();
        return static_cast<std::int64_t>(n);
    }
    std::int64_t write(const void*, std::size_t) override { return -1; }
    std::int64_t position() override { return at_; }
    std::int64_t length() override { return INT64_MAX; }
    bool sync() override { return true; }

  private:
    Shared& s_;
    std::int64_t at_;
};

// The bits of a piece of the container, counted from the coder's first.
struct PieceResult {
    std::string failure;
    std::vector<DecodedBlock> blocks;
    std::vector<CoderAfter> after;
};

// What a worker takes for one piece: its bytes from the word that holds its first bit.
struct PieceJob {
    std::vector<std::uint8_t> bytes;
    const CodecCheckpoint* start;
    const CodecCheckpoint* next;  // nullptr for the last piece
    std::int64_t endBlock;
    WaveFormat format;
    bool fresh;
};

// A piece that reads past the bytes the compression wrote for it, or whose end state is
// not the next piece's start, does not expand as it was coded.
constexpr const char* kOtherwise = "its sound expands otherwise than it was coded";

PieceResult expandPiece(PieceJob& job, const std::string& containerName) {
    PieceResult result;
    std::string reported;
    ErrorCapture capture(&reported);
    try {
        const std::int64_t firstBit = job.start->coder.steps / 32 * 32;
        const std::vector<std::uint8_t>& bytes = job.bytes;
        ArchiveStream stream;
        int r = openStreaming(&stream, std::make_unique<BytesFile>(bytes), containerName);
        if (r < 0) raiseError(r);
        ArithCoder coder;
        r = job.fresh ? startDecoding(&coder, &stream)
                      : resumeDecoding(&coder, &stream, job.start->coder);
        if (r < 0) throw Mismatch{kOtherwise};
        SoundComp codec(static_cast<std::int32_t>(job.format.bitsPerSample),
                        static_cast<std::int32_t>(job.format.channels), job.format.sampleRate);
        check(codec.init(&coder, 0));
        if (!job.fresh && !codec.loadState(job.start->state)) {
            throw Mismatch{"its sound cannot be expanded from a checkpoint"};
        }
        for (std::int64_t b = job.start->block; b < job.endBlock; ++b) {
            result.blocks.emplace_back();
            codec.decodeBlock(&result.blocks.back());
            if (stream.status < 0) throw Mismatch{kOtherwise};
            const std::int64_t taken = firstBit + 8 * stream.codedBytes - (stream.bitCount + 1);
            result.after.push_back({static_cast<std::uint32_t>(coder.low),
                                    static_cast<std::uint32_t>(coder.high),
                                    static_cast<std::uint32_t>(coder.code), taken});
        }
        if (job.next != nullptr) {
            // The piece must end in the very state the next one starts from.
            const CoderPoint& at = job.next->coder;
            const CoderAfter last = result.after.empty()
                                        ? CoderAfter{static_cast<std::uint32_t>(coder.low),
                                                     static_cast<std::uint32_t>(coder.high),
                                                     static_cast<std::uint32_t>(coder.code), -1}
                                        : result.after.back();
            const bool same = last.low == at.low && last.high == at.high &&
                              last.taken == at.steps + 17 &&
                              last.code == codeAt(at, bitsAt(bytes, at.steps - firstBit, 17)) &&
                              codec.saveState() == job.next->state;
            if (!same) throw Mismatch{kOtherwise};
        }
    } catch (const Mismatch& m) {
        result.failure = m.what;
    } catch (const ProcessExit&) {
        result.failure = reported.empty() ? std::string("it cannot be expanded") : reported;
    } catch (const std::exception& e) {
        result.failure = e.what();
    }
    return result;
}

// The sound's blocks for the in-order reader, piece after piece as the workers finish them.
class PieceBlocks : public SoundBlocks {
  public:
    PieceBlocks(Shared& shared, std::string containerName)
        : s_(shared), containerName_(std::move(containerName)) {}

    void next(DecodedBlock* out) override {
        std::unique_lock lock(s_.mutex);
        if (!started_) {
            // The reader's own stream stays where it is until the sound is over.
            started_ = true;
            s_.serialPinned = false;
            s_.trim();
            s_.changed.notify_all();
        }
        for (;;) {
            s_.changed.wait(lock, [&] {
                return s_.abandoned || s_.segments.front().done ||
                       (s_.closed && !s_.segments.front().claimed && !s_.ready(0));
            });
            Segment& piece = s_.segments.front();
            if (!piece.done) throw Mismatch{"its sound is incomplete"};
            if (!piece.failure.empty()) throw Mismatch{piece.failure};
            if (index_ < piece.blocks.size()) {
                *out = std::move(piece.blocks[index_]);
                last_ = piece.after[index_];
                ++index_;
                any_ = true;
                return;
            }
            if (s_.segments.size() > 1) {
                s_.segments.pop_front();
                index_ = 0;
                s_.trim();
                s_.changed.notify_all();
                continue;
            }
            if (s_.totalBlocks >= 0) throw Mismatch{"its sound ends early"};
            s_.changed.wait(lock,
                            [&] { return s_.abandoned || s_.segments.size() > 1 || s_.closed; });
            if (s_.segments.size() == 1) throw Mismatch{"its sound ends early"};
        }
    }

    ArchiveStream* resume(ArithCoder* coder) override {
        if (!any_) return nullptr;
        std::int64_t from = 0;
        {
            std::lock_guard lock(s_.mutex);
            from = s_.byteOfBit(last_.taken);
            if (!s_.kept(from) && s_.written > from) throw Mismatch{"its trailing bytes were lost"};
            s_.serialAt = from;
            s_.serialPinned = true;
            s_.soundOver = true;
            s_.trim();
            s_.changed.notify_all();
        }
        int r = openStreaming(&stream_, std::make_unique<KeptBytesFile>(s_, from), containerName_);
        if (r < 0) raiseError(r);
        for (std::int64_t i = 0; i < last_.taken % 32; ++i) readBit(&stream_);
        if (stream_.status < 0) raiseError(stream_.status);
        coder->stream = &stream_;
        coder->low = static_cast<std::int32_t>(last_.low);
        coder->high = static_cast<std::int32_t>(last_.high);
        coder->code = static_cast<std::int32_t>(last_.code);
        coder->mode = 0;
        return &stream_;
    }

  private:
    Shared& s_;
    std::string containerName_;
    bool started_ = false;
    bool any_ = false;
    std::size_t index_ = 0;
    CoderAfter last_;
    ArchiveStream stream_;
};

}  // namespace

ContainerCheck::ContainerCheck(std::unique_ptr<File> original, std::string originalName,
                               std::string containerName, std::int32_t workers,
                               std::int32_t spacing)
    : shared_(std::make_unique<Shared>()),
      original_(std::move(original)),
      originalName_(std::move(originalName)),
      containerName_(std::move(containerName)),
      spacing_(spacing) {
    if (workers > 0) {
        shared_->workers = static_cast<std::size_t>(workers);
        shared_->segments.emplace_back();
        for (std::int32_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    }
    thread_ = std::thread([this] { run(); });
}

ContainerCheck::~ContainerCheck() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        shared_->changed.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : workers_) {
        if (t.joinable()) t.join();
    }
}

void ContainerCheck::written(const std::uint8_t* data, std::size_t count) {
    Shared& s = *shared_;
    if (count == 0) return;
    auto chunk = std::make_shared<const std::vector<std::uint8_t>>(data, data + count);
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.abandoned || !s.full() || !s.progressPossible(); });
    if (s.abandoned) return;
    s.chunkStart.push_back(s.written);
    s.chunks.push_back(std::move(chunk));
    const std::int64_t before = s.written;
    s.written += static_cast<std::int64_t>(count);
    if (s.wantsBytesUpTo(before)) s.changed.notify_all();
}

// The piece that ends with the sound can only be expanded once the compression is over,
// so its expansion is time the command waits. Pieces shrink towards the end, each at
// most half of what remains: the one that ends last is short, and each before it is
// done by the time the compression has coded what follows it.
bool ContainerCheck::checkpointDue(std::int64_t written, std::int64_t sinceLast) {
    constexpr std::int64_t kShortestPiece = 4096;
    if (expected_ <= 0) return sinceLast >= spacing_;
    const std::int64_t half = (expected_ - written) / 2;
    return sinceLast >= std::min<std::int64_t>(spacing_, std::max(kShortestPiece, half));
}

void ContainerCheck::checkpoint(CodecCheckpoint&& at) {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] {
        return s.abandoned || s.segments.size() < s.workers + kSpareCheckpoints + 1 ||
               !s.progressPossible();
    });
    if (s.abandoned || s.workers == 0) return;
    s.segments.emplace_back();
    s.segments.back().start = std::move(at);
    s.changed.notify_all();
}

void ContainerCheck::soundEnd(std::int64_t blocks, const CoderPoint& coder) {
    Shared& s = *shared_;
    std::lock_guard lock(s.mutex);
    s.totalBlocks = blocks;
    s.end = coder;
    s.changed.notify_all();
}

bool ContainerCheck::finish(std::string* why) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        shared_->changed.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : workers_) {
        if (t.joinable()) t.join();
    }
    if (!passed_) *why = reason_;
    return passed_;
}

// Takes the first piece that is ready among those the reader will want soon, expands
// it, and hands the blocks over; until the check is over.
void ContainerCheck::work() {
    Shared& s = *shared_;
    for (;;) {
        PieceJob job;
        Segment* piece = nullptr;
        Shared::Span bytes;
        {
            std::unique_lock lock(s.mutex);
            std::size_t i = 0;
            s.changed.wait(lock, [&] {
                if (s.abandoned) return true;
                const std::size_t window = std::min(s.segments.size(), s.workers + 1);
                for (i = 0; i < window; ++i) {
                    if (!s.segments[i].claimed && s.ready(i)) return true;
                }
                return false;
            });
            if (s.abandoned) return;
            piece = &s.segments[i];
            piece->claimed = true;
            const std::int64_t from = s.byteOfBit(piece->start.coder.steps);
            const std::int64_t to = std::min(s.written, s.bytesFor(i));
            if (to > from && s.kept(from)) {
                job.bytes.resize(static_cast<std::size_t>(to - from));
                bytes = s.spanOf(from, job.bytes.size());
            }
            job.start = &piece->start;
            job.next = i + 1 < s.segments.size() ? &s.segments[i + 1].start : nullptr;
            job.endBlock = s.endBlock(i);
            job.format = s.format;
            job.fresh = piece->start.block == 0;
        }
        Shared::copySpan(bytes, job.bytes.data(), job.bytes.size());
        bytes = {};
        PieceResult result = expandPiece(job, containerName_);
        std::lock_guard lock(s.mutex);
        piece->failure = std::move(result.failure);
        piece->blocks = std::move(result.blocks);
        piece->after = std::move(result.after);
        piece->done = true;
        s.changed.notify_all();
    }
}

void ContainerCheck::run() {
    Shared& s = *shared_;
    std::string reported;
    ErrorCapture capture(&reported);
    try {
        FileReader original(std::move(original_), originalName_);
        CompareSink compare(original);
        ArchiveStream stream;
        auto file = std::make_unique<KeptBytesFile>(s, 0);
        KeptBytesFile* reader = file.get();
        int r = openStreaming(&stream, std::move(file), containerName_);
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
        {
            // The coder's bits begin at the next word the stream takes from its buffer.
            std::lock_guard lock(s.mutex);
            s.payloadStart = reader->position() - (stream.bufLen - stream.bufPos);
            s.format = header.format;
            s.layoutKnown = true;
            s.changed.notify_all();
        }
        PayloadCoders coders;
        PayloadPlan plan = planPayload(header.format, header.dataSize, restLength);
        PieceBlocks pieces(s, containerName_);
        expandPayload(coders, &stream, compare, plan, std::string(), true,
                      workers_.empty() ? nullptr : &pieces);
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
    std::lock_guard lock(s.mutex);
    s.abandoned = true;
    s.chunks.clear();
    s.chunkStart.clear();
    s.changed.notify_all();
}

}  // namespace zolu
