// The check with workers, which expand the sound in pieces between the checkpoints the
// compression hands over: it must accept what the compression writes and nothing else,
// within its bounds, with whatever threads the system gives it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/commands.h"
#include "driver/verify.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

// Hands on what the compression gives its check, after changing it.
class Interceptor : public StreamTee, public CheckpointSink {
  public:
    Interceptor(ContainerCheck& check,
                std::function<void(std::int64_t, std::uint8_t*, std::size_t)> bytes,
                std::function<bool(std::size_t, CodecCheckpoint&)> points)
        : check_(check), bytes_(std::move(bytes)), points_(std::move(points)) {}
    void written(const std::uint8_t* data, std::size_t count) override {
        std::vector<std::uint8_t> copy(data, data + count);
        if (bytes_) bytes_(at_, copy.data(), count);
        at_ += static_cast<std::int64_t>(count);
        check_.written(copy.data(), count);
        waits = check_.waits();
        mostHeld = check_.mostHeld();
    }
    bool checkpointDue(std::int64_t written, std::int64_t sinceLast) override {
        return check_.checkpointDue(written, sinceLast);
    }
    void checkpoint(CodecCheckpoint&& at) override {
        if (!points_ || points_(seen_++, at)) check_.checkpoint(std::move(at));
        waits = check_.waits();
    }
    void soundEnd(std::int64_t blocks, const CoderPoint& coder) override {
        check_.soundEnd(blocks, coder);
    }

    std::int64_t waits = 0;     // the compression's for the check, as last seen
    std::int64_t mostHeld = 0;  // the check's most bytes held, as last seen

  private:
    ContainerCheck& check_;
    std::function<void(std::int64_t, std::uint8_t*, std::size_t)> bytes_;
    std::function<bool(std::size_t, CodecCheckpoint&)> points_;
    std::int64_t at_ = 0;
    std::size_t seen_ = 0;
};

class CheckInPieces : public ::testing::Test {
  protected:
    CheckInPieces() {
        options.check.workers = 3;
        options.check.spacing = 1024;
    }

    // The exit status of a compression of `wav` with `options` (a check with three
    // workers and checkpoints every 1024 samples, unless a test changes them), fed
    // through an Interceptor with these changes.
    int compress(const std::string& wav,
                 std::function<void(std::int64_t, std::uint8_t*, std::size_t)> bytes = nullptr,
                 std::function<bool(std::size_t, CodecCheckpoint&)> points = nullptr) {
        p.mem.put("in.wav", toBytes(wav));
        p.mem.out.clear();
        std::unique_ptr<Interceptor> between;
        wantedCheckpoints = false;
        options.between = [&](ContainerCheck& check, StreamTee** tee, CheckpointSink** sink) {
            running = &check;
            between = std::make_unique<Interceptor>(check, bytes, points);
            *tee = between.get();
            wantedCheckpoints = *sink != nullptr;
            if (wantedCheckpoints) *sink = between.get();
        };
        const std::string out = "in.zol";
        int status = 0;
        try {
            compressCommand("in.wav", &out, options);
        } catch (const ProcessExit& e) {
            status = e.status;
        }
        running = nullptr;
        waits = between ? between->waits : 0;
        mostHeld = between ? between->mostHeld : 0;
        return status;
    }

    // Whether in.zol is the container a compression without any check writes.
    bool sameAsUnchecked() {
        const MemoryPlatform::Bytes checked = p.mem.get("in.zol");
        CompressOptions none;
        none.checked = false;
        const std::string out = "plain.zol";
        compressCommand("in.wav", &out, none);
        return checked == p.mem.get("plain.zol");
    }

    ScopedMemoryPlatform p;
    CompressOptions options;
    bool wantedCheckpoints = false;                 // by the check, of the last compression
    std::int64_t waits = 0;                         // of the last compression for its check
    std::int64_t mostHeld = 0;                      // bytes its check held at once, at the most
    std::atomic<ContainerCheck*> running{nullptr};  // the check of the compression under way
};

// Changes the byte of the container at `target` as it goes to the check.
std::function<void(std::int64_t, std::uint8_t*, std::size_t)> flipByte(std::int64_t target) {
    return [target](std::int64_t at, std::uint8_t* data, std::size_t count) {
        if (target >= at && target < at + static_cast<std::int64_t>(count))
            data[target - at] ^= 0x08;
    };
}

std::string stereoWav(std::size_t bytes) {
    return riff(fmtChunk(2, 44100, 16) + chunk("LIST", "INFOab") +
                chunk("data", signalBytes(bytes)) + chunk("junk", signalBytes(4000, 3)));
}

TEST_F(CheckInPieces, AcceptsWhatTheCompressionWrites) {
    struct Wav {
        const char* what;
        std::string bytes;
    };
    const Wav wavs[] = {
        {"stereo with chunks around the data", stereoWav(160000)},
        {"mono 8-bit", riff(fmtChunk(1, 11025, 8) + chunk("data", signalBytes(50001)))},
        {"24-bit", riff(fmtChunk(2, 48000, 24) + chunk("data", signalBytes(90000)))},
        {"an odd byte after 16-bit samples",
         riff(fmtChunk(1, 22050, 16) + chunk("data", signalBytes(30001)))},
        {"shorter than a block", riff(fmtChunk(2, 44100, 16) + chunk("data", signalBytes(100)))},
        {"no samples",
         riff(fmtChunk(2, 44100, 16) + chunk("data", "") + chunk("junk", signalBytes(5000)))},
    };
    for (const Wav& w : wavs) {
        ASSERT_EQ(compress(w.bytes), 0) << w.what << ": " << p.mem.out;
        EXPECT_TRUE(sameAsUnchecked()) << w.what;
    }
}

TEST_F(CheckInPieces, AcceptsAnyCheckpointsLeftOut) {
    // Fewer checkpoints only make longer pieces.
    EXPECT_EQ(compress(stereoWav(160000), nullptr,
                       [](std::size_t k, CodecCheckpoint&) { return k % 3 != 1; }),
              0)
        << p.mem.out;
}

TEST_F(CheckInPieces, RejectsWhatDoesNotExpandAsCoded) {
    struct Damage {
        const char* what;
        std::function<void(std::int64_t, std::uint8_t*, std::size_t)> bytes;
        std::function<bool(std::size_t, CodecCheckpoint&)> points;
        std::int64_t fromEnd = 0;  // the byte to change, counted back from the end, if not 0
    };
    auto atCheckpoint = [](std::size_t which, const std::function<void(CodecCheckpoint&)>& change) {
        return [which, change](std::size_t k, CodecCheckpoint& c) {
            if (k == which) change(c);
            return true;
        };
    };
    const std::string wav = stereoWav(160000);
    const Damage damages[] = {
        {"a payload byte early on", flipByte(200), nullptr},
        {"a payload byte in the middle", flipByte(40000), nullptr},
        {"a byte of the trailing bytes' code", nullptr, nullptr, 1500},
        // These two expand as coded; the end is not as written.
        {"the last byte of the coded data", nullptr, nullptr, 5},
        {"the end word", nullptr, nullptr, 1},
        {"a checkpoint's state", nullptr,
         atCheckpoint(5, [](CodecCheckpoint& c) { c.state[c.state.size() / 2] ^= 1; })},
        {"a checkpoint's interval", nullptr,
         atCheckpoint(5, [](CodecCheckpoint& c) { c.coder.low ^= 1; })},
        {"a checkpoint's position", nullptr,
         atCheckpoint(5, [](CodecCheckpoint& c) { c.coder.steps += 1; })},
        {"a checkpoint's block", nullptr,
         atCheckpoint(5, [](CodecCheckpoint& c) { c.block += 1; })},
        {"the last checkpoint's state", nullptr,
         [](std::size_t, CodecCheckpoint& c) {
             c.state.back() ^= 1;  // each one's: the last stays changed
             return true;
         }},
    };
    ASSERT_EQ(compress(wav), 0) << p.mem.out;
    const std::int64_t size = static_cast<std::int64_t>(p.mem.get("in.zol").size());
    for (const Damage& d : damages) {
        auto bytes = d.fromEnd > 0 ? flipByte(size - d.fromEnd) : d.bytes;
        p.mem.remove("in.zol");
        EXPECT_NE(compress(wav, bytes, d.points), 0) << d.what;
        EXPECT_NE(p.mem.out.find("does not give it back"), std::string::npos)
            << d.what << ": " << p.mem.out;
        EXPECT_FALSE(p.mem.exists("in.zol")) << d.what;
    }
}

// 16-bit samples of -1, 0 or 1: a few bits each once coded.
std::string quietBytes(std::size_t bytes) {
    std::string s(bytes, '\0');
    std::uint32_t state = 7;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        state = state * 1664525u + 1013904223u;
        const auto v = static_cast<std::uint16_t>(static_cast<int>(state >> 30) % 3 - 1);
        s[i] = static_cast<char>(v & 0xFF);
        s[i + 1] = static_cast<char>(v >> 8);
    }
    return s;
}

TEST_F(CheckInPieces, TightBoundsMakeTheCompressionWaitAndStillCheckEverything) {
    // Far fewer bytes than the pieces span and no checkpoint to spare: the compression
    // waits for the check time and again, and still goes on where the check cannot
    // without more: pieces longer than the bound, and pieces so short (near silence, one
    // worker) that all the checkpoints the check holds come before the bytes they end in.
    struct Case {
        const char* what;
        std::int32_t workers, spacing;
        std::string wav;
    };
    const std::size_t seconds3 = 3 * 44100 * 4;
    const Case cases[] = {
        {"long pieces", 3, 16384, stereoWav(seconds3)},
        {"short pieces", 1, 512,
         riff(fmtChunk(2, 44100, 16) + chunk("data", quietBytes(seconds3)))},
    };
    // Whether a given run waits depends on how the threads meet; over both, the
    // compression has waited.
    std::int64_t allWaits = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        options.check.workers = c.workers;
        options.check.spacing = c.spacing;
        options.check.bounds.keptBytes = 4096;
        options.check.bounds.spareCheckpoints = 0;
        const std::string& wav = c.wav;
        p.mem.remove("in.zol");
        ASSERT_EQ(compress(wav), 0) << p.mem.out;
        allWaits += waits;
        EXPECT_TRUE(sameAsUnchecked());
        const auto size = static_cast<std::int64_t>(p.mem.get("in.zol").size());
        for (const std::int64_t at : {size / 3, size - 1500}) {
            p.mem.remove("in.zol");
            EXPECT_NE(compress(wav, flipByte(at)), 0) << at;
            EXPECT_NE(p.mem.out.find("does not give it back"), std::string::npos)
                << at << ": " << p.mem.out;
            EXPECT_FALSE(p.mem.exists("in.zol")) << at;
        }
    }
    EXPECT_GT(allWaits, 0);
}

// A check that falls behind holds the compression back, not the bytes it has yet to read:
// each time the check's reader reads the original, it first waits (a while at most) for
// the compression to have waited for it once more, so it lags from start to end. Memory
// stays within the bound with the reader alone, as at two threads, and with workers.
TEST_F(CheckInPieces, ACheckThatLagsHoldsTheCompressionBack) {
    constexpr std::int64_t kBound = 64 << 10;
    const std::thread::id compression = std::this_thread::get_id();
    std::int64_t seen = 0;  // the compression's waits as the check's reader last saw them
    p.mem.beforeRead = [&] {
        ContainerCheck* check = running.load();
        if (check == nullptr || std::this_thread::get_id() == compression) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (check->waits() <= seen && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        seen = check->waits();
    };
    const std::string wav = stereoWav(3 * 44100 * 4);
    for (const std::int32_t workers : {0, 2}) {
        SCOPED_TRACE(workers);
        options.check.workers = workers;
        options.check.spacing = 16384;  // the checkpoints' bound alone would hold it back
        options.check.bounds.keptBytes = kBound;
        seen = 0;
        p.mem.remove("in.zol");
        ASSERT_EQ(compress(wav), 0) << p.mem.out;
        EXPECT_TRUE(sameAsUnchecked());
        EXPECT_GT(static_cast<std::int64_t>(p.mem.get("in.zol").size()), 4 * kBound);
        EXPECT_GT(waits, 0);
        // The bound, and the run of bytes the compression wrote once below it.
        EXPECT_LE(mostHeld, kBound + kStreamBufferSize);
    }
}

// The chunks before the samples pass through the check as they are read, however long:
// what it holds stays near its bound, not near the header's size.
TEST_F(CheckInPieces, HoldsLittleOfALongHeader) {
    constexpr std::int64_t kBound = 64 << 10;
    options.check.bounds.keptBytes = kBound;
    const std::string wav = riff(fmtChunk(2, 44100, 16) + chunk("LIST", signalBytes(3 << 20, 5)) +
                                 chunk("data", signalBytes(200000)));
    ASSERT_EQ(compress(wav), 0) << p.mem.out;
    EXPECT_TRUE(sameAsUnchecked());
    // The bound, a stream buffer the reader may hold back, and one run of the writer.
    EXPECT_LT(mostHeld, kBound + 2 * kStreamBufferSize + (64 << 10)) << mostHeld;
    p.mem.remove("in.zol");
    EXPECT_NE(compress(wav, flipByte(2 << 20)), 0);
    EXPECT_NE(p.mem.out.find("does not give it back"), std::string::npos) << p.mem.out;
}

// Starts the check's threads as std::thread does, except those `refuse` picks out (by
// kind and by number among those of that kind), which the system refuses.
ThreadStarter refusing(const std::function<bool(CheckThread, int)>& refuse) {
    auto started = std::make_shared<int>(0);
    return [refuse, started](CheckThread kind, std::function<void()> body) {
        const int n = kind == CheckThread::kWorker ? (*started)++ : 0;
        if (refuse(kind, n)) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(body));
    };
}

TEST_F(CheckInPieces, WorkersTheSystemRefusesLeaveTheCheckWithFewer) {
    struct Case {
        const char* what;
        std::function<bool(CheckThread, int)> refuse;
        bool checkpoints;  // still wanted
    };
    const Case cases[] = {
        {"the second worker and after",
         [](CheckThread k, int n) { return k == CheckThread::kWorker && n >= 1; }, true},
        {"the first worker only",
         [](CheckThread k, int n) { return k == CheckThread::kWorker && n == 0; }, false},
        {"every worker", [](CheckThread k, int) { return k == CheckThread::kWorker; }, false},
    };
    const std::string wav = stereoWav(160000);
    for (const Case& c : cases) {
        options.check.startThread = refusing(c.refuse);
        p.mem.remove("in.zol");
        ASSERT_EQ(compress(wav), 0) << c.what << ": " << p.mem.out;
        EXPECT_EQ(wantedCheckpoints, c.checkpoints) << c.what;
        EXPECT_TRUE(sameAsUnchecked()) << c.what;
        // A check with fewer workers still finds what is wrong.
        p.mem.remove("in.zol");
        EXPECT_NE(compress(wav, flipByte(40000)), 0) << c.what;
        EXPECT_FALSE(p.mem.exists("in.zol")) << c.what;
    }
}

TEST_F(CheckInPieces, AReaderTheSystemRefusesEndsTheCompressionAndKeepsNothing) {
    const std::function<bool(CheckThread, int)> refusals[] = {
        [](CheckThread k, int) { return k == CheckThread::kReader; },
        [](CheckThread, int) { return true; },
    };
    for (const auto& refuse : refusals) {
        options.check.startThread = refusing(refuse);
        p.mem.files.clear();
        EXPECT_EQ(compress(stereoWav(160000)), -1);
        EXPECT_NE(
            p.mem.out.find("ERROR: Unable to start a thread to check the container for in.wav; "
                           "nothing was kept.\n"),
            std::string::npos)
            << p.mem.out;
        EXPECT_EQ(p.mem.files.size(), 1u) << "only in.wav";
        EXPECT_TRUE(p.mem.exists("in.wav"));
    }
}

}  // namespace
}  // namespace zolu::testing
