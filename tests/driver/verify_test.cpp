// The check that runs beside every compression: it must accept exactly the
// containers that give the original back.
#include "driver/verify.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "driver/commands.h"
#include "driver/driver.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

class Verification : public ::testing::Test {
  protected:
    void SetUp() override {
        wav = riff(fmtChunk(2, 44100, 16) + chunk("LIST", "INFOab") +
                   chunk("data", signalBytes(40000)) + chunk("junk", "after"));
        p.mem.put("in.wav", toBytes(wav));
        ASSERT_EQ(runZolu({"zolu", "c", "in.wav", "good.zol"}), 0) << p.mem.out;
        good = p.mem.get("good.zol");
    }

    // Feeds `container` to a check against in.wav, in uneven pieces.
    bool check(const MemoryPlatform::Bytes& container, std::string* why) {
        ContainerCheck verifier(p.mem.openRead("in.wav"), "in.wav", "x.zol");
        for (std::size_t at = 0; at < container.size();) {
            std::size_t piece = std::min<std::size_t>(container.size() - at, 1 + at % 7919);
            verifier.written(container.data() + at, piece);
            at += piece;
        }
        return verifier.finish(why);
    }

    // WAV bytes up to and including the data chunk header.
    std::size_t headerBytes() const { return wav.find("data") + 8; }

    ScopedMemoryPlatform p;
    std::string wav;
    MemoryPlatform::Bytes good;
};

TEST_F(Verification, AcceptsTheContainerOfTheOriginal) {
    std::string why;
    EXPECT_TRUE(check(good, &why)) << why;
}

TEST_F(Verification, RejectsDamagedContainers) {
    struct Damage {
        const char* what;
        std::function<void(MemoryPlatform::Bytes&)> apply;
    };
    const Damage damages[] = {
        {"magic", [](auto& c) { c[0] = 'z'; }},
        {"header chunk byte", [](auto& c) { c[30] ^= 1; }},
        {"length field", [&](auto& c) { c[4 + headerBytes()] ^= 0x80; }},
        {"first payload bit", [&](auto& c) { c[8 + headerBytes()] ^= 0x80; }},
        {"a bit in the middle", [](auto& c) { c[c.size() / 2] ^= 0x10; }},
        {"trailing bytes' code", [](auto& c) { c[c.size() - 12] ^= 0x01; }},
        // These three give the original back, but would not pass `zolu t`.
        {"a bit after the coded data", [](auto& c) { c[c.size() - 5] ^= 0x01; }},
        {"end word", [](auto& c) { c.back() = 0x01; }},
        {"a byte after the end word", [](auto& c) { c.push_back(0); }},
        {"cut in half", [](auto& c) { c.resize(c.size() / 2); }},
        {"cut to the header", [](auto& c) { c.resize(40); }},
        {"empty", [](auto& c) { c.clear(); }},
    };
    for (const auto& d : damages) {
        MemoryPlatform::Bytes bad = good;
        d.apply(bad);
        std::string why;
        EXPECT_FALSE(check(bad, &why)) << d.what;
        EXPECT_FALSE(why.empty()) << d.what;
    }
}

TEST_F(Verification, RejectsTheContainerOfAnotherFile) {
    std::string other = riff(fmtChunk(2, 44100, 16) + chunk("LIST", "INFOab") +
                             chunk("data", signalBytes(40000, 2)) + chunk("junk", "after"));
    p.mem.put("other.wav", toBytes(other));
    ASSERT_EQ(runZolu({"zolu", "c", "other.wav", "other.zol"}), 0);
    std::string why;
    EXPECT_FALSE(check(p.mem.get("other.zol"), &why));
}

// The check reads the container back from its files: a write path that turns a bit
// (in the header, the samples, or the trailing bytes) fails the compression, and an older
// container of that name stays as it was.
TEST_F(Verification, CatchesAWritePathThatChangesTheBytes) {
    for (const std::size_t at : {std::size_t{20}, good.size() / 2, good.size() - 6}) {
        SCOPED_TRACE(at);
        p.mem.put("older.zol", toBytes(olderFile("older.zol")));
        p.mem.afterWrite = [at](MemoryPlatform::Bytes& file, std::size_t from, std::size_t count) {
            if (from <= at && at < from + count) file[at] ^= 0x04;
        };
        EXPECT_EQ(runZolu({"zolu", "c", "in.wav", "older.zol"}), -1);
        p.mem.afterWrite = nullptr;
        EXPECT_NE(p.mem.out.find("does not give it back"), std::string::npos) << p.mem.out;
        EXPECT_EQ(p.mem.get("older.zol"), toBytes(olderFile("older.zol")));
        EXPECT_EQ(p.mem.files.size(), 3u) << "in.wav, good.zol and older.zol only";
        p.mem.out.clear();
    }
}

TEST_F(Verification, ReaderThatStopsEarlyNeverBlocksTheWriter) {
    // A wrong magic ends the check at once; the rest, far more than the pipe holds,
    // must still be accepted without waiting.
    MemoryPlatform::Bytes bad(20u << 20, 0);
    std::string why;
    EXPECT_FALSE(check(bad, &why));
}

// ---- where a compression checked with workers puts its checkpoints ----

// The lengths of the pieces a compression of `expected` samples (0: of unknown length, then
// `samples` in all) in blocks of `block` samples would make, asking before every block
// but the first as the codec does.
std::vector<std::int64_t> pieceLengths(const CheckpointSpacing& spacing, std::int64_t samples,
                                       std::int64_t block) {
    std::vector<std::int64_t> pieces;
    std::int64_t sinceLast = 0;
    for (std::int64_t written = 0; written < samples; written += block) {
        if (written > 0 && spacing.due(written, sinceLast)) {
            pieces.push_back(sinceLast);
            sinceLast = 0;
        }
        sinceLast += block;
    }
    pieces.push_back(sinceLast);
    return pieces;
}

TEST(CheckpointSpacing, PiecesShrinkTowardsTheEndOfASoundOfKnownLength) {
    constexpr std::int64_t kShortest = 4096;
    struct Case {
        std::int64_t spacing, expected, block;
    };
    const Case cases[] = {
        {kCheckpointSpacing, 1000000, 1024}, {kCheckpointSpacing, 300000, 4608},
        {kCheckpointSpacing, 70000, 256},    {1024, 200000, 512},
        {kCheckpointSpacing, 5000, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.expected) + " samples in blocks of " +
                     std::to_string(c.block));
        const std::vector<std::int64_t> pieces =
            pieceLengths(CheckpointSpacing{c.spacing, c.expected}, c.expected, c.block);
        std::int64_t remaining = c.expected;
        for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
            // Never longer than the spacing, nor than half of what remains (a block more,
            // as checkpoints go between blocks); never shorter than the shortest piece.
            EXPECT_LT(pieces[k], std::min(c.spacing, std::max(kShortest, remaining / 2)) + c.block)
                << k;
            EXPECT_GE(pieces[k], std::min(c.spacing, kShortest)) << k;
            remaining -= pieces[k];
        }
        // What the command waits for at the end: the last piece, which is short.
        EXPECT_LT(pieces.back(), std::min(c.spacing, kShortest) + c.block);
    }
}

TEST(CheckpointSpacing, WithoutTheLengthEveryPieceHasTheSpacing) {
    const std::vector<std::int64_t> pieces = pieceLengths(CheckpointSpacing{}, 1000000, 1024);
    ASSERT_GT(pieces.size(), 10u);
    for (std::size_t k = 0; k + 1 < pieces.size(); ++k)
        EXPECT_EQ(pieces[k], kCheckpointSpacing) << k;
}

}  // namespace
}  // namespace zolu::testing
