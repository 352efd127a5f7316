// Checkpoints of a compression: an expansion started at one must go on exactly as the
// expansion from the start does when it gets there.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "audio/sound.h"
#include "codec_harness.h"
#include "coding/arith.h"
#include "stream/archive_stream.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

// Asks for a checkpoint once `spacing` samples have passed since the last one, or where
// `due` says so when set.
struct Recorded : CheckpointSink {
    explicit Recorded(std::int64_t every = 3000) : spacing(every) {}
    bool checkpointDue(std::int64_t written, std::int64_t sinceLast) override {
        asked.push_back(written);
        return due ? due(written, sinceLast) : sinceLast >= spacing;
    }
    void checkpoint(CodecCheckpoint&& at) override { points.push_back(std::move(at)); }
    void soundEnd(std::int64_t n, const CoderPoint& c) override {
        blocks = n;
        end = c;
    }
    std::int64_t spacing;
    std::function<bool(std::int64_t, std::int64_t)> due;
    std::vector<std::int64_t> asked;
    std::vector<CodecCheckpoint> points;
    std::int64_t blocks = -1;
    CoderPoint end;
};

struct Case {
    const char* name;
    std::int32_t bits, channels, rate;
};

// Tone, noise, silence and a jump in level, so that blocks of many lengths, both
// layouts' families and rarely met symbols all turn up between checkpoints.
Samples mixedSignal(std::size_t frames, std::int32_t channels, std::int32_t bits) {
    std::mt19937 rng(7);
    const double peak = bits == 8 ? 100 : 20000;
    std::normal_distribution<double> hiss(0, peak / 50);
    Samples s;
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::int32_t c = 0; c < channels; ++c) {
            double v = 0;
            const std::size_t part = (i / 7000) % 4;
            if (part == 0) v = peak * 0.6 * std::sin(static_cast<double>(i) * (0.03 + 0.01 * c));
            if (part == 1) v = hiss(rng) * 20;
            if (part == 3) v = peak * 0.3 * std::sin(static_cast<double>(i) * 0.2) + hiss(rng);
            s.push_back(static_cast<std::int32_t>(std::clamp(v, -peak, peak)));
        }
    }
    return s;
}

class Checkpoints : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        const Case& c = GetParam();
        samples = mixedSignal(60000, c.channels, c.bits);
        bytes = encodeSamples(samples, {c.bits, c.channels, c.rate}, &recorded).bytes;
        ASSERT_GE(recorded.points.size(), 10u);
    }

    // A stream over the bytes from the word that holds bit `steps` on.
    void openAt(ScopedMemoryPlatform& scope, ArchiveStream* stream, std::int64_t steps) const {
        const auto from = static_cast<std::ptrdiff_t>(steps / 32 * 4);
        scope.mem.put("c.zol", MemoryPlatform::Bytes(bytes.begin() + from, bytes.end()));
        ASSERT_EQ(open(stream, "c.zol"), 0);
    }

    Samples samples;
    Recorded recorded;
    MemoryPlatform::Bytes bytes;
};

TEST_P(Checkpoints, HoldTheStateTheExpansionFromTheStartReaches) {
    const Case& c = GetParam();
    ScopedMemoryPlatform scope;
    ArchiveStream stream;
    openAt(scope, &stream, 0);
    ArithCoder coder;
    ASSERT_EQ(startDecoding(&coder, &stream), 0);
    SoundComp codec(c.bits, c.channels, c.rate);
    codec.init(&coder, 0);
    std::size_t next = 0;
    DecodedBlock block;
    for (std::int64_t b = 0; b < recorded.blocks; ++b) {
        if (next < recorded.points.size() && recorded.points[next].block == b) {
            const CodecCheckpoint& at = recorded.points[next++];
            EXPECT_EQ(static_cast<std::uint32_t>(coder.low), at.coder.low) << "block " << b;
            EXPECT_EQ(static_cast<std::uint32_t>(coder.high), at.coder.high) << "block " << b;
            const std::int64_t taken = decoderPoint(&coder).taken;
            EXPECT_EQ(taken, at.coder.steps + kCoderBits) << "block " << b;
            EXPECT_EQ(static_cast<std::uint32_t>(coder.code),
                      codeAt(at.coder, bitsAt(bytes, at.coder.steps, kCoderBits)))
                << "block " << b;
            EXPECT_TRUE(codec.saveState() == at.state) << "block " << b;
        }
        codec.decodeBlock(&block);
    }
    EXPECT_EQ(next, recorded.points.size());
    EXPECT_EQ(static_cast<std::uint32_t>(coder.low), recorded.end.low);
    EXPECT_EQ(static_cast<std::uint32_t>(coder.high), recorded.end.high);
}

TEST_P(Checkpoints, ExpansionResumedAtAnyOfThemGivesTheSameBlocks) {
    const Case& c = GetParam();
    // The blocks as the expansion from the start gives them.
    std::vector<DecodedBlock> expected;
    {
        ScopedMemoryPlatform scope;
        ArchiveStream stream;
        openAt(scope, &stream, 0);
        ArithCoder coder;
        startDecoding(&coder, &stream);
        SoundComp codec(c.bits, c.channels, c.rate);
        codec.init(&coder, 0);
        expected.resize(static_cast<std::size_t>(recorded.blocks));
        for (auto& b : expected) codec.decodeBlock(&b);
    }
    for (const CodecCheckpoint& at : recorded.points) {
        ScopedMemoryPlatform scope;
        ArchiveStream stream;
        openAt(scope, &stream, at.coder.steps);
        ArithCoder coder;
        ASSERT_EQ(resumeDecoding(&coder, &stream, at.coder), 0);
        SoundComp codec(c.bits, c.channels, c.rate);
        codec.init(&coder, 0);
        ASSERT_TRUE(codec.loadState(at.state));
        DecodedBlock block;
        for (std::int64_t b = at.block; b < recorded.blocks; ++b) {
            codec.decodeBlock(&block);
            const DecodedBlock& want = expected[static_cast<std::size_t>(b)];
            ASSERT_EQ(block.channel, want.channel) << "from block " << at.block << ", block " << b;
            ASSERT_TRUE(block.samples == want.samples)
                << "from block " << at.block << ", block " << b;
        }
    }
}

TEST_P(Checkpoints, AStateOfAnotherShapeIsRefused) {
    const Case& c = GetParam();
    ArithCoder coder;
    SoundComp codec(c.bits, c.channels, c.rate);
    codec.init(&coder, 0);
    ModelState state = recorded.points.back().state;
    ASSERT_TRUE(codec.loadState(state));
    ModelState cut(state.begin(), state.end() - 1);
    EXPECT_FALSE(codec.loadState(cut));
    ModelState longer = state;
    longer.push_back(0);
    EXPECT_FALSE(codec.loadState(longer));
    // Another block capacity: the length model has another number of symbols.
    SoundComp other(c.bits, c.channels, c.rate > 35000 ? 22050 : 44100);
    other.init(&coder, 0);
    EXPECT_FALSE(other.loadState(state));
}

// Where each checkpoint stands in the sound (samples of all channels before it), and
// last the end of the sound.
std::vector<std::int64_t> checkpointPositions(const Recorded& r, const Coded& coded) {
    std::vector<std::int64_t> at;
    std::int64_t position = 0;
    std::size_t next = 0;
    for (std::size_t b = 0; b < coded.blocks.size(); ++b) {
        for (; next < r.points.size() && r.points[next].block == static_cast<std::int64_t>(b);
             ++next) {
            at.push_back(position);
        }
        position += coded.blocks[b].length;
    }
    at.push_back(position);
    return at;
}

// The sink decides where the checkpoints go: the codec asks before every block but the
// first, with the samples written so far, and puts one exactly where the answer is yes.
// The bytes do not change with the answers.
TEST(CheckpointPlacement, FollowsTheSinksAnswers) {
    const Samples s = mixedSignal(200000, 1, 16);
    Recorded plain(65536), chosen;
    chosen.due = [](std::int64_t written, std::int64_t) { return written % 3 == 0; };
    const Coded a = encodeSamples(s, {16, 1, 44100}, &plain);
    const Coded b = encodeSamples(s, {16, 1, 44100}, &chosen);
    EXPECT_TRUE(a.bytes == b.bytes);

    const std::vector<std::int64_t> even = checkpointPositions(plain, a);
    for (std::size_t k = 1; k + 1 < even.size(); ++k) EXPECT_GE(even[k] - even[k - 1], 65536);

    ASSERT_EQ(chosen.asked.size() + 1, b.blocks.size());
    std::vector<std::int64_t> wanted;
    for (std::int64_t written : chosen.asked) {
        if (written % 3 == 0) wanted.push_back(written);
    }
    std::vector<std::int64_t> got = checkpointPositions(chosen, b);
    got.pop_back();  // the end of the sound
    EXPECT_EQ(got, wanted);
    EXPECT_GT(got.size(), 3u);
}

const Case kCases[] = {
    {"Stereo16", 16, 2, 44100},
    {"Mono8", 8, 1, 22050},
};

INSTANTIATE_TEST_SUITE_P(Formats, Checkpoints, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zolu::testing
