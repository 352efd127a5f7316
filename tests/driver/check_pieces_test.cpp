// One piece of the sound expanded on its own, as a worker of the check does: it passes
// only when it decodes its blocks from its bytes and ends in the very state the next
// checkpoint holds.
#include "driver/check_pieces.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "driver/commands.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

// Keeps a copy of every checkpoint the compression hands its check.
class Recorder : public CheckpointSink {
  public:
    explicit Recorder(CheckpointSink& check) : check_(check) {}
    bool checkpointDue(std::int64_t written, std::int64_t sinceLast) override {
        return check_.checkpointDue(written, sinceLast);
    }
    void checkpoint(CodecCheckpoint&& at) override {
        points.push_back(at);
        check_.checkpoint(std::move(at));
    }
    void soundEnd(std::int64_t blocks, const CoderPoint& coder) override {
        check_.soundEnd(blocks, coder);
    }
    std::vector<CodecCheckpoint> points;

  private:
    CheckpointSink& check_;
};

constexpr const char* kOtherwise = "its sound expands otherwise than it was coded";

class PieceExpansion : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string wav = riff(fmtChunk(2, 44100, 16) + chunk("data", signalBytes(120000)));
        headerBytes = wav.find("data") + 8;
        p.mem.put("in.wav", toBytes(wav));
        CompressOptions options;
        options.check.workers = 2;
        options.check.spacing = 2048;
        std::unique_ptr<Recorder> recorder;
        options.between = [&](ContainerCheck&, StreamTee**, CheckpointSink** sink) {
            recorder = std::make_unique<Recorder>(**sink);
            *sink = recorder.get();
        };
        const std::string out = "in.zol";
        compressCommand("in.wav", &out, options);
        container = p.mem.get("in.zol");
        points = recorder->points;
        ASSERT_GE(points.size(), 4u);
    }

    // The job for the piece from points[k] to points[k + 1], as a worker would take it.
    PieceJob job(std::size_t k) const {
        PieceJob j;
        j.start = std::make_shared<const CodecCheckpoint>(points[k]);
        j.next = std::make_shared<const CodecCheckpoint>(points[k + 1]);
        j.endBlock = points[k + 1].block;
        j.format.channels = 2;
        j.format.sampleRate = 44100;
        j.format.bitsPerSample = 16;
        // The coder's bits begin after the magic, the WAV header and the length word.
        const std::size_t payload = 4 + headerBytes + 4;
        const std::size_t from = payload + 4 * static_cast<std::size_t>(points[k].coder.steps / 32);
        const std::size_t to = std::min(
            container.size(),
            payload + 4 * static_cast<std::size_t>((points[k + 1].coder.steps + kCoderBits) / 32) +
                8);
        j.bytes.assign(container.begin() + static_cast<std::ptrdiff_t>(from),
                       container.begin() + static_cast<std::ptrdiff_t>(to));
        return j;
    }

    ScopedMemoryPlatform p;
    std::size_t headerBytes = 0;
    MemoryPlatform::Bytes container;
    std::vector<CodecCheckpoint> points;
};

TEST_F(PieceExpansion, APieceOfWhatTheCompressionWroteExpandsToItsEnd) {
    for (std::size_t k = 1; k + 1 < points.size(); k += 2) {
        const PieceResult result = expandPiece(job(k), "in.zol");
        EXPECT_EQ(result.failure, "") << k;
        EXPECT_EQ(static_cast<std::int64_t>(result.blocks.size()),
                  points[k + 1].block - points[k].block);
        ASSERT_EQ(result.after.size(), result.blocks.size());
        // Where it ends is where an expansion from the next checkpoint starts.
        EXPECT_EQ(result.after.back().taken, points[k + 1].coder.steps + kCoderBits) << k;
    }
}

TEST_F(PieceExpansion, APieceThatDoesNotEndInTheNextCheckpointFails) {
    // Each change leaves the piece's own start and bytes alone: it decodes the same
    // blocks, and only its end tells.
    struct Change {
        const char* what;
        std::function<void(CodecCheckpoint&)> apply;
    };
    const Change changes[] = {
        {"the state", [](CodecCheckpoint& c) { c.state[c.state.size() / 3] ^= 1; }},
        {"the last word of the state", [](CodecCheckpoint& c) { c.state.back() ^= 1; }},
        {"the interval's low end", [](CodecCheckpoint& c) { c.coder.low ^= 1; }},
        {"the interval's high end", [](CodecCheckpoint& c) { c.coder.high ^= 1; }},
        {"the position", [](CodecCheckpoint& c) { c.coder.steps += 1; }},
        {"the value's last bit", [](CodecCheckpoint& c) { c.coder.valueBit ^= 1; }},
    };
    for (const Change& c : changes) {
        PieceJob j = job(1);
        CodecCheckpoint next = *j.next;
        c.apply(next);
        j.next = std::make_shared<const CodecCheckpoint>(next);
        EXPECT_EQ(expandPiece(j, "in.zol").failure, kOtherwise) << c.what;
    }
}

TEST_F(PieceExpansion, APieceWithoutItsBytesOrBlocksFails) {
    PieceJob cut = job(1);
    cut.bytes.resize(cut.bytes.size() / 2);
    EXPECT_EQ(expandPiece(cut, "in.zol").failure, kOtherwise);

    PieceJob none = job(1);
    none.endBlock = points[1].block;  // no block, and yet the next checkpoint further on
    EXPECT_EQ(expandPiece(none, "in.zol").failure, kOtherwise);

    PieceJob unfit = job(1);
    CodecCheckpoint start = *unfit.start;
    start.state.resize(start.state.size() / 2);
    unfit.start = std::make_shared<const CodecCheckpoint>(start);
    EXPECT_EQ(expandPiece(unfit, "in.zol").failure,
              "its sound cannot be expanded from a checkpoint");
}

}  // namespace
}  // namespace zolu::testing
