// The check that runs beside every compression: it must accept exactly the
// containers that give the original back.
#include <gtest/gtest.h>

#include <functional>

#include "driver/driver.h"
#include "driver/verify.h"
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

TEST_F(Verification, ReaderThatStopsEarlyNeverBlocksTheWriter) {
    // A wrong magic ends the check at once; the rest, far more than the pipe holds,
    // must still be accepted without waiting.
    MemoryPlatform::Bytes bad(20u << 20, 0);
    std::string why;
    EXPECT_FALSE(check(bad, &why));
}

}  // namespace
}  // namespace zolu::testing
