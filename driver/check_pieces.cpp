#include "driver/check_pieces.h"

#include <memory>
#include <mutex>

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

PieceResult expandPiece(PieceJob& job, const std::string& containerName) {
    PieceResult result;
    std::string reported;
    ErrorCapture capture(&reported);
    try {
        const std::int64_t firstBit = job.start->coder.steps / 32 * 32;
        const std::vector<std::uint8_t>& bytes = job.bytes;
        ArchiveStream stream;
        check(openStreaming(&stream, std::make_unique<BytesFile>(bytes), containerName));
        ArithCoder coder;
        int r = job.fresh ? startDecoding(&coder, &stream)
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

void expandPieces(CheckShared& s, const std::string& containerName) {
    for (;;) {
        PieceJob job;
        Segment* piece = nullptr;
        ByteSpan bytes;
        {
            std::unique_lock lock(s.mutex);
            std::size_t i = 0;
            s.changed.wait(lock, [&] {
                if (s.abandoned) return true;
                i = s.nextForWorkers();
                return i < s.segments.size();
            });
            if (s.abandoned) return;
            piece = &s.segments[i];
            piece->claimed = true;
            const std::int64_t from = s.byteOfBit(piece->start.coder.steps);
            const std::int64_t to = std::min(s.bytes.written(), s.bytesFor(i));
            if (to > from && s.bytes.kept(from)) {
                job.bytes.resize(static_cast<std::size_t>(to - from));
                bytes = s.bytes.span(from, job.bytes.size());
            }
            job.start = &piece->start;
            job.next = i + 1 < s.segments.size() ? &s.segments[i + 1].start : nullptr;
            job.endBlock = s.endBlock(i);
            job.format = s.format;
            job.fresh = piece->start.block == 0;
        }
        bytes.copyTo(job.bytes.data(), job.bytes.size());
        bytes = {};
        PieceResult result = expandPiece(job, containerName);
        std::lock_guard lock(s.mutex);
        piece->failure = std::move(result.failure);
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
    for (std::int64_t i = 0; i < last_.taken % 32; ++i) readBit(&stream_);
    check(stream_.status);
    coder->stream = &stream_;
    coder->low = static_cast<std::int32_t>(last_.low);
    coder->high = static_cast<std::int32_t>(last_.high);
    coder->code = static_cast<std::int32_t>(last_.code);
    coder->mode = 0;
    return &stream_;
}

}  // namespace zolu
