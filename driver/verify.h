// driver/verify.h: checks a container while it is being written.
//
// READ ME FIRST: a ContainerCheck receives every byte the container stream writes
// (it is the stream's tee) and expands them on a thread of its own, comparing
// each expanded byte with the original WAV file, which it reads through a second
// handle. `finish` tells whether the container gives back the original exactly.
//
// With workers, the sound is expanded in pieces on that many more threads: the
// compression hands over checkpoints (see CheckpointSink), and each piece runs from
// one checkpoint to the next from the bytes written there. A piece passes only when
// the state it ends in is the whole state of the checkpoint that the next piece
// starts from, and the first starts as any expansion does; so the pieces together
// decode what one expansion from the start would, and the check means the same.
//
// Memory stays flat whatever the file size: the container bytes kept are those that
// some part of the check still has to read, bounded while that part is making
// progress; when the bound is reached the writer waits.
//
// The parts: this file and verify.cpp hold the check's flow (the in-order reader that
// walks the container, the writer's side, starting and ending the threads);
// check_shared.h what the threads share and when each may go on; check_bytes.h the
// container bytes kept for the readers; check_pieces.h the workers and the in-order
// reader's view of the blocks they expand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound.h"
#include "platform/platform.h"
#include "stream/archive_stream.h"

namespace zolu {

// Samples between the checkpoints a compression gives a check with workers. A piece
// of this many takes a worker a few milliseconds, and the last piece is all that is left
// to expand once the compression is done; much shorter pieces cost more in starts.
constexpr std::int32_t kCheckpointSpacing = 1 << 16;

// Where a compression checked with workers puts its checkpoints. The piece that ends
// with the sound can only be expanded once the compression is over, so its expansion is
// time the command waits. Pieces shrink towards the end, each at most half of what
// remains: the one that ends last is short, and each before it is done by the time the
// compression has coded what follows it.
struct CheckpointSpacing {
    std::int64_t spacing = kCheckpointSpacing;  // samples between checkpoints, at most
    std::int64_t expected = 0;  // samples the compression codes, over all channels; 0: unknown
    // Whether a checkpoint goes before the next block (see CheckpointSink::checkpointDue).
    bool due(std::int64_t written, std::int64_t sinceLast) const;
};

// How much a check holds before the compression waits for it. The bounds hold while
// the part of the check that keeps the most can go on; one that waits for bytes still to
// come (a piece that ends beyond the last byte written) gets them whatever it holds.
//
// A check that cannot keep up (a reader alone beside a coding thread with planners)
// reaches the bound on a long file and holds it to the end, where a short file ends
// first: the bound is what a long file costs over a short one. It is a few pieces' worth of
// container, what the workers and the reader need to go on at full speed: pieces of
// kCheckpointSpacing samples rarely code to more than 200 KB each, and more bytes held
// gained nothing on the real-audio set at any thread count.
struct CheckBounds {
    std::int64_t keptBytes = 1 << 20;  // container bytes kept for the check's readers
    std::size_t spareCheckpoints = 3;  // checkpoints waiting beyond those the workers take
};

// The threads of a check: the in-order reader, which walks the container and compares,
// and the workers, which expand its sound in pieces.
enum class CheckThread { kReader, kWorker };
// Starts a thread of the check that runs `body`, as std::thread does; throws
// std::system_error when the system refuses one.
using ThreadStarter = std::function<std::thread(CheckThread, std::function<void()> body)>;

// How a check is made.
struct CheckOptions {
    std::int32_t workers = 0;  // threads expanding the sound in pieces; 0: the reader only
    std::int32_t spacing = kCheckpointSpacing;
    CheckBounds bounds;
    ThreadStarter startThread;  // empty: startQuietThread; tests put in one that refuses
};

struct CheckShared;  // what the threads of the check share (driver/check_shared.h)

class ContainerCheck : public StreamTee, public CheckpointSink {
  public:
    // `original` is a fresh handle on the WAV file being compressed. A worker that cannot
    // be started leaves the check with fewer (with none it wants no checkpoints); when its
    // reader cannot be started, the std::system_error goes to the caller.
    ContainerCheck(std::unique_ptr<File> original, std::string originalName,
                   std::string containerName, const CheckOptions& options = {});
    ~ContainerCheck() override;
    ContainerCheck(const ContainerCheck&) = delete;
    ContainerCheck& operator=(const ContainerCheck&) = delete;

    void written(const std::uint8_t* data, std::size_t count) override;
    // The sink for the compression's checkpoints; nullptr for a check without workers.
    CheckpointSink* checkpoints() { return workers_.empty() ? nullptr : this; }
    // The samples the compression is to code (over all channels), when known: the
    // checkpoints then come closer towards the end.
    void expectSamples(std::int64_t samples) { spacing_.expected = samples; }
    bool checkpointDue(std::int64_t written, std::int64_t sinceLast) override;
    void checkpoint(CodecCheckpoint&& at) override;
    void soundEnd(std::int64_t blocks, const CoderPoint& coder) override;
    // Waits for the check to end after the last byte. false with the reason in *why
    // when the container does not give back the original; throws std::bad_alloc when
    // the check ran out of memory.
    bool finish(std::string* why);
    // How often the compression waited for the check to let go of bytes or checkpoints.
    std::int64_t waits() const;
    // The most container bytes the check has held at once.
    std::int64_t mostHeld() const;

  private:
    void run();
    // Tells the threads that no more is coming and waits for them to end.
    void join();

    std::unique_ptr<CheckShared> shared_;
    std::unique_ptr<File> original_;
    std::string originalName_;
    std::string containerName_;
    CheckpointSpacing spacing_;
    bool passed_ = false;
    bool outOfMemory_ = false;  // the check could not be made: it says nothing of the container
    std::string reason_;
    std::thread thread_;
    std::vector<std::thread> workers_;
};

}  // namespace zolu
