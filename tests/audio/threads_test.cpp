// The encoder plans blocks ahead on other threads; the container must not change by a
// single bit whatever the thread count, and must still expand to the same samples.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/ahead.h"
#include "audio/sound.h"
#include "coding/arith.h"
#include "stream/archive_stream.h"
#include "stream/error.h"
#include "support/test_support.h"

namespace zolu {
namespace {

using testing::ScopedMemoryPlatform;

struct Signal {
    const char* name;
    std::int32_t channels;
    std::int32_t bits;
    std::int32_t rate;
    std::int32_t frames;
    // The sample of channel c at frame i; `noise` is a seeded uniform value in [-1, 1).
    double (*shape)(std::int32_t i, std::int32_t c, double noise);
};

double tone(std::int32_t i, std::int32_t c, double noise) {
    return 0.4 * std::sin(0.031 * i + c) + 0.2 * std::sin(0.0007 * i * (c + 1)) + 0.01 * noise;
}
// Quiet, then loud, then quiet again: the framing ends blocks at the jumps.
double levelJumps(std::int32_t i, std::int32_t c, double noise) {
    const double level = (i / 5000) % 3 == 1 ? 0.9 : 0.02;
    return level * (0.7 * std::sin(0.05 * i + 0.5 * c) + 0.3 * noise);
}
double whiteNoise(std::int32_t, std::int32_t, double noise) {
    return 0.95 * noise;
}
double silenceThenTone(std::int32_t i, std::int32_t c, double noise) {
    return i < 9000 ? 0.0 : tone(i, c, noise);
}
// Full-scale square steps: large residuals, high shift classes.
double steps(std::int32_t i, std::int32_t c, double noise) {
    return ((i / (37 + 11 * c)) % 2 == 0 ? 0.99 : -0.99) + 0.005 * noise;
}

const Signal kSignals[] = {
    {"tone_mono16_44k", 1, 16, 44100, 70000, tone},
    {"tone_stereo16_44k", 2, 16, 44100, 50000, tone},
    {"jumps_stereo16_22k", 2, 16, 22050, 40000, levelJumps},
    {"jumps_mono8_11k", 1, 8, 11025, 45000, levelJumps},
    {"noise_stereo8_22k", 2, 8, 22050, 30000, whiteNoise},
    {"noise_mono16_48k", 1, 16, 48000, 40000, whiteNoise},
    {"silence_stereo16_44k", 2, 16, 44100, 30001, silenceThenTone},
    {"steps_mono16_22k", 1, 16, 22050, 20000, steps},
};

std::vector<std::int32_t> samplesOf(const Signal& s) {
    std::uint32_t seed = 12345;
    const double scale = s.bits == 8 ? 127.0 : 32767.0;
    std::vector<std::int32_t> out;
    out.reserve(static_cast<std::size_t>(s.frames * s.channels));
    for (std::int32_t i = 0; i < s.frames; ++i) {
        for (std::int32_t c = 0; c < s.channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = static_cast<double>(seed >> 8) / (1u << 23) - 1.0;
            double v = std::round(s.shape(i, c, noise) * scale);
            v = std::fmax(-scale - 1, std::fmin(scale, v));
            out.push_back(static_cast<std::int32_t>(v));
        }
    }
    return out;
}

// The payload SoundComp writes for `samples`, planning on `planners` threads.
std::vector<std::uint8_t> compress(const Signal& s, const std::vector<std::int32_t>& samples,
                                   std::int32_t planners) {
    ScopedMemoryPlatform platform;
    {
        ArchiveStream stream;
        EXPECT_EQ(create(&stream, "out.zol"), 0);
        ArithCoder coder;
        startEncoding(&coder, &stream);
        SoundComp codec(s.bits, s.channels, s.rate, planners);
        codec.init(&coder, 1);
        for (std::int32_t v : samples) codec.encode(v);
        codec.finish();
        finishCoding(&coder);
        EXPECT_EQ(close(&stream), 0);
    }
    return platform.mem.get("out.zol");
}

std::vector<std::int32_t> expand(const Signal& s, const std::vector<std::uint8_t>& container,
                                 std::size_t count) {
    ScopedMemoryPlatform platform;
    platform.mem.put("in.zol", container);
    ArchiveStream stream;
    EXPECT_EQ(open(&stream, "in.zol"), 0);
    ArithCoder coder;
    EXPECT_EQ(startDecoding(&coder, &stream), 0);
    SoundComp codec(s.bits, s.channels, s.rate);
    codec.init(&coder, 0);
    std::vector<std::int32_t> out(count);
    for (std::int32_t& v : out) codec.decode(&v);
    codec.finish();
    finishCoding(&coder);
    close(&stream);
    return out;
}

class ThreadedEncoder : public ::testing::TestWithParam<Signal> {};

TEST_P(ThreadedEncoder, WritesTheSameBitsWithAnyThreadCount) {
    const Signal& s = GetParam();
    const std::vector<std::int32_t> samples = samplesOf(s);
    const std::vector<std::uint8_t> single = compress(s, samples, 0);
    ASSERT_FALSE(single.empty());
    for (const std::int32_t planners : {1, 2, 7, 14}) {
        EXPECT_EQ(compress(s, samples, planners), single) << planners << " planners";
    }
    EXPECT_EQ(expand(s, single, samples.size()), samples);
}

INSTANTIATE_TEST_SUITE_P(Signals, ThreadedEncoder, ::testing::ValuesIn(kSignals),
                         [](const auto& p) { return std::string(p.param.name); });

// An assertion inside a worker must not take the process down: the waiting thread ends
// the command with the same message and status, and the pool goes on working.
TEST(AheadPool, AWorkersErrorEndsTheCommandOnTheWaitingThread) {
    for (std::int32_t workers : {0, 2}) {
        ScopedMemoryPlatform platform;
        AheadPool pool(workers);
        auto failing = pool.post([] { assertFailed(7, "sound", "planned badly"); });
        int ran = 0;
        auto fine = pool.post([&ran] { ++ran; });
        std::optional<int> status = testing::exitStatusOf([&] { pool.wait(*failing); });
        EXPECT_EQ(status, -0x301) << workers << " workers";
        EXPECT_EQ(platform.mem.out,
                  "\nERROR 301: Assert failed (line:7, file:'sound') - planned badly.\n");
        pool.wait(*fine);
        EXPECT_EQ(ran, 1);
    }
}

// Workers are woken sparingly, but a run of posted tasks still runs on several of them
// at once, and hurry leaves no task waiting for a worker that sleeps.
TEST(AheadPool, RunsTasksOnWorkersWithoutBeingWaitedFor) {
    using namespace std::chrono_literals;
    AheadPool pool(4);
    std::mutex m;
    std::condition_variable changed;
    int running = 0, most = 0, ended = 0;
    const auto task = [&] {
        std::unique_lock lock(m);
        most = std::max(most, ++running);
        changed.notify_all();
        // Holds on until a second task runs beside it (or long enough to tell it never does).
        changed.wait_for(lock, 2s, [&] { return most >= 2; });
        --running;
        ++ended;
        changed.notify_all();
    };
    std::vector<std::shared_ptr<AheadPool::Task>> tasks;
    for (int i = 0; i < 8; ++i) tasks.push_back(pool.post(task));
    {
        std::unique_lock lock(m);
        EXPECT_TRUE(changed.wait_for(lock, 5s, [&] { return ended == 8; }));
        EXPECT_GE(most, 2);
    }
    // One task is below the number that wakes a worker; hurry wakes one anyway. The
    // workers are given time to fall asleep first.
    std::this_thread::sleep_for(50ms);
    bool ran = false;
    auto last = pool.post([&] {
        std::lock_guard lock(m);
        ran = true;
        changed.notify_all();
    });
    pool.hurry();
    {
        std::unique_lock lock(m);
        EXPECT_TRUE(changed.wait_for(lock, 5s, [&] { return ran; }));
    }
    for (auto& t : tasks) pool.wait(*t);
    pool.wait(*last);
}

}  // namespace
}  // namespace zolu
