#include "driver/check_pieces.h"

#include <memory>
#include <mutex>
#include <new>

#include "coding/arith.h"
#include "driver/check_bytes.h"
#include "driver/check_shared.h"
#include "driver/checked.h"
#include "stream/error.h"

namespace zolu {
namespace {

// A piece that reads past the bytes the compression wrote for it, or whose end state is
// not the next piece's start, does not expand as it was coded.
constexpr const char* kOtherwise = "its sound expands otherwise than it was coded";

}  // namespace

PieceResult expandPiece(const PieceJob& job, const std::string& containerName) {
    PieceResult result;
    std::string reported;
    ErrorCapture capture(&reported);
    try {
        // The coder's bits are counted from its first; the piece's bytes begin with the
        // word that holds the bit it starts at.
        const std::int64_t firstBit = job.start->coder.steps / 32 * 32;
        const std::vector<std::uint8_t>& bytes = job.bytes;
        ArchiveStream stream;
        check(openStreaming(&stream, std::make_unique<BytesFile>(bytes), containerName));
        // The first piece starts as any expansion does.
        const bool fresh = job.start->block == 0;
        ArithCoder coder;
        int r = fresh ? startDecoding(&coder, &stream)
                      : resumeDecoding(&coder, &stream, job.start->coder);
        if (r < 0) throw Mismatch{kOtherwise};
        SoundComp codec(static_cast<std::int32_t>(job.format.bitsPerSample),
                        static_cast<std::int32_t>(job.format.channels), job.format.sampleRate);
        codec.init(&coder, 0);
        if (!fresh && !codec.loadState(job.start->state)) {
            throw Mismatch{"its sound cannot be expanded from a checkpoint"};
        }
        for (std::int64_t b = job.start->block; b < job.endBlock; ++b) {
            result.blocks.emplace_back();
            codec.decodeBlock(&result.blocks.back());
            if (stream.status < 0) throw Mismatch{kOtherwise};
            result.after.push_back(decoderPoint(&coder, firstBit));
        }
        if (job.next != nullptr) {
            // The piece must end in the very state the next one starts from: where an
            // expansion from there stands before it decodes anything. A piece without a
            // block is none the compression makes.
            const CoderPoint& at = job.next->coder;
            const DecoderPoint next{at.low, at.high,
                                    codeAt(at, bitsAt(bytes, at.steps - firstBit, kCoderBits)),
                                    at.steps + kCoderBits};
            if (result.after.empty() || result.after.back() != next ||
                codec.saveState() != job.next->state) {
                throw Mismatch{kOtherwise};
            }
        }
    } catch (const Mismatch& m) {
        result.failure = m.what;
    } catch (const ProcessExit&) {
        result.failure = reported.empty() ? std::string("it cannot be expanded") : reported;
    } catch (const std::bad_alloc&) {
        result.outOfMemory = true;
    } catch (const std::exception& e) {
        result.failure = e.what();
    }
    return result;
}

// The worker holds no pointer into the segments while it works: it takes its piece's
// checkpoints and a span of its bytes (all shared) with the lock held, copies and expands
// without it, and hands the result back by the piece's number. A claimed piece stays
// among the segments until it is done, as the reader lets go only of done pieces.
void expandPieces(CheckShared& s, const std::string& containerName) {
    for (;;) {
        PieceJob job;
        ByteSpan bytes;
        // A piece claimed is handed back, even one there was no memory to take up: the
        // reader waits for it, and tells the command why the check ended.
        bool taken = true;
        {
            std::unique_lock lock(s.mutex);
            std::size_t i = 0;
            s.changed.wait(lock, [&] {
                if (s.abandoned) return true;
                i = s.nextForWorkers();
                return i < s.segments.size();
            });
            if (s.abandoned) return;
            Segment& piece = s.segments[i];
            piece.claimed = true;
            job.number = s.firstPiece + static_cast<std::int64_t>(i);
            job.start = piece.start;
            job.next = i + 1 < s.segments.size() ? s.segments[i + 1].start : nullptr;
            job.endBlock = s.endBlock(i);
            job.format = s.format;
            const std::int64_t from = s.byteOfBit(job.start->coder.steps);
            const std::int64_t to = std::min(s.bytes.written(), s.bytesFor(i));
            try {
                if (to > from && s.bytes.kept(from)) {
                    job.bytes.resize(static_cast<std::size_t>(to - from));
                    bytes = s.bytes.span(from, job.bytes.size());
                }
            } catch (const std::bad_alloc&) {
                taken = false;
            }
        }
        PieceResult result;
        try {
            if (!taken) throw std::bad_alloc();
            bytes.copyTo(job.bytes.data(), job.bytes.size());
            bytes = {};
            result = expandPiece(job, containerName);
        } catch (const std::bad_alloc&) {
            // Also from the text of a reason, where even that was more than could be had.
            result.outOfMemory = true;
        }
        std::lock_guard lock(s.mutex);
        Segment* piece = s.piece(job.number);
        if (piece == nullptr) continue;  // cannot happen: see above
        piece->failure = std::move(result.failure);
        piece->outOfMemory = result.outOfMemory;
        piece->blocks = std::move(result.blocks);
        piece->after = std::move(result.after);
        piece->done = true;
        s.changed.notify_all();
    }
}

void PieceBlocks::next(DecodedBlock* out) {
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
        if (piece.outOfMemory) throw std::bad_alloc();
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
            ++s_.firstPiece;
            index_ = 0;
            s_.trim();
            s_.changed.notify_all();
            continue;
        }
        if (s_.totalBlocks >= 0) throw Mismatch{"its sound ends early"};
        s_.changed.wait(lock, [&] { return s_.abandoned || s_.segments.size() > 1 || s_.closed; });
        if (s_.segments.size() == 1) throw Mismatch{"its sound ends early"};
    }
}

ArchiveStream* PieceBlocks::resume(ArithCoder* coder) {
    if (!any_) return nullptr;
    std::int64_t from = 0;
    {
        std::lock_guard lock(s_.mutex);
        from = s_.byteOfBit(last_.taken);
        if (!s_.bytes.kept(from) && s_.bytes.written() > from) {
            throw Mismatch{"its trailing bytes were lost"};
        }
        s_.serialAt = from;
        s_.serialPinned = true;
        s_.soundOver = true;
        s_.trim();
        s_.changed.notify_all();
    }
    check(openStreaming(&stream_, std::make_unique<KeptBytesFile>(s_, from), containerName_));
    check(resumeDecoding(coder, &stream_, last_));
    return &stream_;
}

}  // namespace zolu
