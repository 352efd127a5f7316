/*
 * Expands a container while the compression is still writing it, and compares the result with the
 * source file. The compression's thread brings bytes, checkpoints and the sound's end into one
 * CheckShared, waiting when its bounds are full; run() consumes them on the reader thread, with
 * workers expanding pieces beside it if there are any. The shared state changes under its mutex,
 * and `changed` wakes whoever waits on it. The verdict members are written by the reader without a
 * lock, so finish() joins the threads before it looks at them.
 */
#include "driver/verify.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "driver/check_shared.h"
#include "driver/checked.h"
#include "driver/container.h"
#include "driver/file_io.h"
#include "driver/payload.h"
#include "driver/wav_walk.h"
#include "platform/platform.h"
#include "stream/error.h"

namespace zolu {
namespace {

// Compares everything written to it with the original file, in order.
class CompareSink : public WalkSink, public ByteSink {
  public:
    explicit CompareSink(FileReader& original) : original_(original) {}
    void write(const std::uint8_t* data, std::size_t count) override {
        while (count > 0) {
            std::size_t piece = std::min(count, sizeof expected_);
            // A short read here means that the expansion has run past the end of the original; the
            // opposite case, an expansion that stops early, is found at the end of run().
            if (original_.read(expected_, piece) != piece)
                throw Mismatch{"it is longer than the original"};
            if (std::memcmp(expected_, data, piece) != 0) {
                // The count moves by whole pieces, so the message names the start of the differing
                // piece: in a single first write of 30000 bytes, a difference at byte 20000 is
                // reported near byte 16384.
                throw Mismatch{"it differs from the original near byte " +
                               std::to_string(compared_)};
            }
            compared_ += piece;
            data += piece;
            count -= piece;
        }
    }

  private:
    FileReader& original_;
    std::uint8_t expected_[16384];
    std::uint64_t compared_ = 0;
};

}  // namespace

bool CheckpointSpacing::due(std::int64_t written, std::int64_t sinceLast) const {
    constexpr std::int64_t kShortestPiece = 4096;
    if (expected <= 0) return sinceLast >= spacing;
    // With spacing 65536 and 200000 samples expected, the gap needed is 65536 at the start, 10000
    // once 180000 are written, and 4096 at 195000, where half the rest is only 2500. Writing more
    // than expected makes the half negative, and 4096 holds again.
    const std::int64_t half = (expected - written) / 2;
    return sinceLast >= std::min<std::int64_t>(spacing, std::max(kShortestPiece, half));
}

namespace {

std::thread startStdThread(CheckThread, std::function<void()> body) {
    return startQuietThread(std::move(body));
}

}  // namespace

// The workers are started first, with the lock held, so that they see how many they are
// before they look for pieces. A thread the system refuses is treated as the planning
// threads are: the check goes on with fewer.
ContainerCheck::ContainerCheck(std::unique_ptr<File> original, std::string originalName,
                               std::string containerName, const CheckOptions& options)
    : shared_(std::make_unique<CheckShared>(options.bounds)),
      original_(std::move(original)),
      originalName_(std::move(originalName)),
      containerName_(std::move(containerName)),
      spacing_{options.spacing} {
    CheckShared& s = *shared_;
    ThreadStarter start = options.startThread;
    if (!start) start = startStdThread;
    if (options.workers > 0) {
        std::lock_guard lock(s.mutex);
        // The first piece starts from a default checkpoint, the state at the start of the sound;
        // each later one is added by checkpoint().
        s.segments.emplace_back();
        s.segments.back().start = std::make_shared<const CodecCheckpoint>();
        // Growing the vector inside the loop could throw with a thread already started, and
        // destroying a joinable std::thread ends the process.
        workers_.reserve(static_cast<std::size_t>(options.workers));  // a started one is kept
        for (std::int32_t i = 0; i < options.workers; ++i) {
            try {
                workers_.push_back(start(CheckThread::kWorker,
                                         [this] { expandPieces(*shared_, containerName_); }));
            } catch (const std::system_error&) {
                break;
            }
        }
        s.workers = workers_.size();
        // Without workers the reader expands the sound itself and no piece is wanted.
        if (workers_.empty()) s.segments.clear();
    }
    try {
        thread_ = start(CheckThread::kReader, [this] { run(); });
    } catch (const std::system_error&) {
        {
            // The destructor does not run when a constructor throws, so workers already started
            // must be told to stop and joined here before the exception leaves.
            std::lock_guard lock(s.mutex);
            s.abandoned = true;
            s.changed.notify_all();
        }
        join();
        throw;
    }
}

ContainerCheck::~ContainerCheck() {
    join();
}

void ContainerCheck::join() {
    {
        // Setting the flag under the lock keeps a thread from testing its condition, missing this
        // change and then sleeping through the notification. Joining twice does no harm, since
        // joinable() is tested, so finish() and the destructor can both call this.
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
    CheckShared& s = *shared_;
    if (count == 0) return;
    // The bytes are copied before the lock is taken, so that the other threads are not held up by
    // the copy.
    auto chunk = std::make_shared<const std::vector<std::uint8_t>>(data, data + count);
    std::unique_lock lock(s.mutex);
    // A full store alone does not stop the writer: if the check cannot progress without more
    // bytes, waiting here would leave both sides waiting for each other.
    auto go = [&] { return s.abandoned || !s.bytesFull() || !s.progressPossible(); };
    if (!go()) {
        ++s.waits;
        s.changed.wait(lock, go);
    }
    // Once the reader has given up or finished, it has cleared the store, and bytes added now
    // would only pile up.
    if (s.abandoned) return;
    const std::int64_t before = s.bytes.written();
    s.bytes.append(std::move(chunk));
    if (s.wantsBytesUpTo(before)) s.changed.notify_all();
}

bool ContainerCheck::checkpointDue(std::int64_t written, std::int64_t sinceLast) {
    return spacing_.due(written, sinceLast);
}

void ContainerCheck::checkpoint(CodecCheckpoint&& at) {
    CheckShared& s = *shared_;
    std::unique_lock lock(s.mutex);
    auto go = [&] { return s.abandoned || !s.checkpointsFull() || !s.progressPossible(); };
    if (!go()) {
        ++s.waits;
        s.changed.wait(lock, go);
    }
    // Tested after the wait as well, because the reader may have ended the check in the meantime;
    // the checkpoint is then dropped.
    if (s.abandoned || s.workers == 0) return;
    s.segments.emplace_back();
    s.segments.back().start = std::make_shared<const CodecCheckpoint>(std::move(at));
    s.changed.notify_all();
}

void ContainerCheck::soundEnd(std::int64_t blocks, const CoderPoint& coder) {
    CheckShared& s = *shared_;
    std::lock_guard lock(s.mutex);
    // No checkpoint follows the last piece, so its end comes from here: the block count and the
    // coder's position.
    s.totalBlocks = blocks;
    s.end = coder;
    s.changed.notify_all();
}

bool ContainerCheck::finish(std::string* why) {
    join();
    // Running out of memory is raised rather than returned as false, since it proves nothing about
    // the container. `why` is left untouched when the check passes.
    if (outOfMemory_) throw std::bad_alloc();
    if (!passed_) *why = reason_;
    return passed_;
}

std::int64_t ContainerCheck::waits() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->waits;
}

std::int64_t ContainerCheck::mostHeld() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->bytes.mostHeld();
}

void ContainerCheck::run() {
    CheckShared& s = *shared_;
    // Out of memory, even the text of a reason can be more than there is: a flag says it.
    try {
        std::string reported;
        // A ProcessExit carries no text used here, so the messages reported on the way are
        // collected as the reason.
        ErrorCapture capture(&reported);
        try {
            FileReader original(std::move(original_), originalName_);
            CompareSink compare(original);
            ArchiveStream stream;
            auto file = std::make_unique<KeptBytesFile>(s, 0);
            KeptBytesFile* reader = file.get();
            check(openStreaming(&stream, std::move(file), containerName_));
            std::uint8_t version = 0;
            if (readContainerStart(&stream, &version) != ContainerStart::kContainer) {
                throw Mismatch{"its magic or version is wrong"};
            }
            ContainerSource from(&stream);
            WaveHeader header;
            // The header goes through the same sink as the sound will, so both are compared in one
            // run through the original.
            if (walkChunks(from, &compare, &header) != WalkEnd::kData) {
                throw Mismatch{"its header chunks are incomplete"};
            }
            std::uint32_t restLength = readRestLength(&stream);
            check(stream.status);
            // An original of 1044 bytes with a 44-byte header needs a length field of 1000. The
            // comparison is made in 64 bits, so a remainder too large for the field cannot match
            // by wrapping.
            if (original.length() - header.headerBytes != std::int64_t{restLength}) {
                throw Mismatch{"its length field is wrong"};
            }
            {
                // The coder's bits begin at the next word the stream takes from its buffer.
                std::lock_guard lock(s.mutex);
                // The stream reads ahead, so what it has buffered but not taken is subtracted: at
                // file position 4096 with bufLen 4096 and bufPos 60, the payload starts at 60.
                s.payloadStart = reader->position() - (stream.bufLen - stream.bufPos);
                s.format = header.format;
                s.layoutKnown = true;
                s.changed.notify_all();
            }
            PayloadCoders coders;
            PayloadPlan plan = planPayload(header.format, header.dataSize, restLength);
            PieceBlocks pieces(s, containerName_);
            ExpandWay way;
            way.quiet = true;
            way.strictEnd = true;  // a compression writes the end word and nothing after it
            // Without workers, a null `blocks` leaves the decoding to this thread; otherwise it
            // takes the blocks that the workers expanded.
            way.blocks = workers_.empty() ? nullptr : &pieces;
            expandPayload(coders, &stream, compare, plan, std::string(), way);
            std::uint8_t extra = 0;
            if (original.read(&extra, 1) != 0) throw Mismatch{"it is shorter than the original"};
            // Set last, so that an exception from any step above leaves the check failed.
            passed_ = true;
        } catch (const Mismatch& m) {
            reason_ = m.what;
        } catch (const Damage& d) {
            reason_ = d.what;
        } catch (const ProcessExit&) {
            reason_ = reported.empty() ? std::string("it cannot be expanded") : reported;
        } catch (const std::bad_alloc&) {
            outOfMemory_ = true;
        } catch (const std::exception& e) {
            reason_ = e.what();
        }
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
    }
    // Whatever is still to come is of no interest now; the writer must not wait for us.
    std::lock_guard lock(s.mutex);
    // This is reached after success and failure alike; it releases a writer blocked in written()
    // or checkpoint() and makes their later calls return without storing anything.
    s.abandoned = true;
    s.bytes.clear();
    s.changed.notify_all();
}

}  // namespace zolu
