// `zolu t` and the end check that `zolu e` makes too: the coded data of a whole container
// ends with the closing bits of its last decision and zeros to the end of their word.
// Only such a container passes; any other is reported with the byte near which its coded
// data stopped making sense, and `e` then keeps nothing, unless it is asked to keep what
// it expanded to. What follows (the end word and anything after it) is not needed: a
// container whose end differs from what a compression writes is whole, with a note.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "driver/commands.h"
#include "driver/driver.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

using Bytes = MemoryPlatform::Bytes;

const std::string kWhole = "The container in.zol is whole.\n";
const std::string kOld = "an older file";

std::string wav(std::uint32_t channels, std::uint32_t bits, const std::string& data,
                const std::string& after = "") {
    return riff(fmtChunk(channels, 44100, bits) + chunk("data", data) + after);
}

Bytes compressed(const std::string& wavBytes) {
    ScopedMemoryPlatform p;
    p.mem.put("in.wav", toBytes(wavBytes));
    EXPECT_EQ(runZolu({"zolu", "c", "in.wav", "in.zol"}), 0) << p.mem.out;
    return p.mem.get("in.zol");
}

// A stereo 16-bit WAV with a chunk after its samples, and its container.
const std::string& original() {
    static const std::string bytes = wav(2, 16, signalBytes(200000), chunk("LIST", "INFOtail"));
    return bytes;
}
const Bytes& container() {
    static const Bytes zol = compressed(original());
    return zol;
}

std::vector<std::string> names(const MemoryPlatform& mem) {
    std::vector<std::string> n;
    for (const auto& [name, bytes] : mem.files) n.push_back(name);
    return n;
}

// The byte the end check names in `out`, or -1 when it names none.
long long reportedByte(const std::string& out) {
    const std::string near = " is damaged near byte ";
    const std::size_t at = out.find(near);
    return at == std::string::npos ? -1 : std::stoll(out.substr(at + near.size()));
}

struct WholeCase {
    const char* name;
    std::string wav;
};

class Whole : public ::testing::TestWithParam<WholeCase> {};

// Testing writes nothing: a file under the name `e` would write is left as it was.
TEST_P(Whole, PassesTestingWhichTouchesNoFile) {
    const Bytes zol = compressed(GetParam().wav);
    ScopedMemoryPlatform p;
    p.mem.put("in.zol", zol);
    p.mem.put("in.wav", toBytes(kOld));
    EXPECT_EQ(runZolu({"zolu", "t", "in.zol"}), 0) << p.mem.out;
    EXPECT_NE(p.mem.out.find("\nTested  - in.zol "), std::string::npos) << p.mem.out;
    EXPECT_TRUE(p.mem.out.ends_with(kWhole)) << p.mem.out;
    EXPECT_EQ(names(p.mem), (std::vector<std::string>{"in.wav", "in.zol"}));
    EXPECT_EQ(fromBytes(p.mem.get("in.wav")), kOld);
}

INSTANTIATE_TEST_SUITE_P(
    EndCheck, Whole,
    ::testing::Values(WholeCase{"Mono8", wav(1, 8, signalBytes(5000))},
                      WholeCase{"Stereo8", wav(2, 8, signalBytes(5001))},
                      WholeCase{"Mono16", wav(1, 16, signalBytes(12000))},
                      WholeCase{"Stereo16WithTrailer", original()},
                      WholeCase{"Stereo24Even", wav(2, 24, signalBytes(6000))},
                      WholeCase{"OddSize16", wav(1, 16, signalBytes(3001))},
                      WholeCase{"OneByteOf16", wav(2, 16, "x")},
                      WholeCase{"StrayBytesAfterData", wav(2, 16, signalBytes(4000), "\x01\x02")},
                      WholeCase{"Silence", wav(2, 16, std::string(30000, '\0'))},
                      WholeCase{"EmptyData", wav(2, 16, "")}),
    [](const auto& p) { return std::string(p.param.name); });

// A container that filled its disk comes in volumes, and the end word may lie in the last
// one, straddle two, or be all the last one holds: the end is the end of the last volume.
TEST(EndCheck, VolumesAreReadToTheEndOfTheLast) {
    const Bytes& zol = container();
    const std::size_t n = zol.size();
    const std::vector<std::vector<std::size_t>> splits = {{n / 2}, {n - 8}, {n - 6},
                                                          {n - 4}, {n - 1}, {100, n / 3, n - 2}};
    for (const auto& cuts : splits) {
        SCOPED_TRACE("volumes from byte " + std::to_string(cuts.front()));
        ScopedMemoryPlatform p;
        std::size_t from = 0;
        for (std::size_t v = 0; v <= cuts.size(); ++v) {
            const std::size_t to = v < cuts.size() ? cuts[v] : n;
            const std::string name = v == 0 ? "in.zol" : "in.q0" + std::to_string(v);
            p.mem.put(name, Bytes(zol.begin() + static_cast<std::ptrdiff_t>(from),
                                  zol.begin() + static_cast<std::ptrdiff_t>(to)));
            from = to;
        }
        EXPECT_EQ(runZolu({"zolu", "t", "in.zol"}), 0) << p.mem.out;
        EXPECT_TRUE(p.mem.out.ends_with(kWhole)) << p.mem.out;
        EXPECT_NE(p.mem.out.find("-> Starting next volume.\n"), std::string::npos);
    }
}

struct TestDamage {
    const char* name;
    std::function<void(Bytes&)> damage;
    int status;
    std::string message;  // with {at} for the byte the end check is to name
    // That byte, counted back from the end of the undamaged container.
    std::optional<long long> fromEnd;
};

std::string withByte(std::string message, std::optional<long long> at) {
    const std::size_t place = message.find("{at}");
    if (place != std::string::npos && at) message.replace(place, 4, std::to_string(*at));
    return message;
}

const TestDamage kTestDamage[] = {
    // A closing bit or a zero after them: what is decoded stays the same, only the end moves.
    {"LastPayloadBitFlipped", [](Bytes& z) { z[z.size() - 5] ^= 1; }, -1,
     ": its coded data does not end as written.\n", std::nullopt},
    // Garbage after an early flip soon leaves the range of the samples, or fails a check
    // of the coding layers, long before the end.
    {"EarlyBitFlipped", [](Bytes& z) { z[300] ^= 0x80; }, -1,
     ": a decoded sample is out of range.\n", std::nullopt},
    {"AnotherEarlyBitFlipped", [](Bytes& z) { z[302] ^= 0x20; }, -1,
     ": its sound does not decode (Precision class out of range).\n", std::nullopt},
    {"LastPayloadWordLost", [](Bytes& z) { z.erase(z.end() - 8, z.end()); }, -2,
     "\nERROR 002: Unable to open file named 'in.q01'.\n", std::nullopt},
    {"CutInHalf", [](Bytes& z) { z.resize(z.size() / 2); }, -2,
     "\nERROR 002: Unable to open file named 'in.q01'.\n", std::nullopt},
};

class TestingDamaged : public ::testing::TestWithParam<TestDamage> {};

TEST_P(TestingDamaged, ReportsItAndTouchesNoFile) {
    const TestDamage& c = GetParam();
    Bytes zol = container();
    c.damage(zol);
    ScopedMemoryPlatform p;
    p.mem.put("in.zol", zol);
    p.mem.put("in.wav", toBytes(kOld));
    EXPECT_EQ(runZolu({"zolu", "t", "in.zol"}), c.status) << p.mem.out;
    std::optional<long long> at;
    if (c.fromEnd) at = static_cast<long long>(container().size()) - *c.fromEnd;
    EXPECT_NE(p.mem.out.find(withByte(c.message, at)), std::string::npos) << p.mem.out;
    EXPECT_EQ(p.mem.out.find(kWhole), std::string::npos) << p.mem.out;
    EXPECT_EQ(names(p.mem), (std::vector<std::string>{"in.wav", "in.zol"}));
}

INSTANTIATE_TEST_SUITE_P(EndCheck, TestingDamaged, ::testing::ValuesIn(kTestDamage),
                         [](const auto& p) { return std::string(p.param.name); });

// When the coded data does not end as written, the byte named is where the expansion
// stood then: in the last words of the payload, before the end word.
TEST(EndCheck, NamesTheByteWhereTheCodedDataEnded) {
    Bytes zol = container();
    zol[zol.size() - 5] ^= 1;
    ScopedMemoryPlatform p;
    p.mem.put("in.zol", zol);
    EXPECT_EQ(runZolu({"zolu", "t", "in.zol"}), -1);
    const long long at = reportedByte(p.mem.out);
    const auto end = static_cast<long long>(zol.size()) - 4;
    EXPECT_GE(at, end - 8) << p.mem.out;
    EXPECT_LT(at, end) << p.mem.out;
}

// Expands `zol` over an older out.wav with the command's options as the environment would
// set them; returns the status.
int expandOver(MemoryPlatform& mem, const Bytes& zol, bool keepDamaged) {
    mem.put("in.zol", zol);
    mem.put("out.wav", toBytes(kOld));
    const std::string out = "out.wav";
    return exitStatusOf(
               [&] { expandCommand("in.zol", &out, ExpandOptions::of(true, keepDamaged)); })
        .value_or(0);
}

struct KeepCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    int status;
    // What is kept: the original exactly, or only a piece of it from its start.
    bool wholeOriginal;
};

const KeepCase kKeep[] = {
    {"LastPayloadBitFlipped", [](Bytes& z) { z[z.size() - 5] ^= 1; }, -1, true},
    // The expansion stops where the bits run out; what was decoded before stays.
    {"CutInHalf", [](Bytes& z) { z.resize(z.size() / 2); }, -2, false},
};

class KeepDamaged : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepDamaged, KeepsWhatWasExpandedWithTheSameMessageAndStatus) {
    const KeepCase& c = GetParam();
    Bytes zol = container();
    c.damage(zol);
    std::string plainOut;
    {
        ScopedMemoryPlatform p;
        EXPECT_EQ(expandOver(p.mem, zol, false), c.status) << p.mem.out;
        EXPECT_EQ(fromBytes(p.mem.get("out.wav")), kOld) << "a failure replaced the older output";
        plainOut = p.mem.out;
    }
    ScopedMemoryPlatform p;
    EXPECT_EQ(expandOver(p.mem, zol, true), c.status) << p.mem.out;
    EXPECT_EQ(p.mem.out, plainOut);
    EXPECT_EQ(names(p.mem), (std::vector<std::string>{"in.zol", "out.wav"}));
    const std::string kept = fromBytes(p.mem.get("out.wav"));
    if (c.wholeOriginal) {
        EXPECT_TRUE(kept == original()) << kept.size() << " bytes kept";
    } else {
        EXPECT_GT(kept.size(), original().size() / 4);
        EXPECT_LT(kept.size(), original().size());
        EXPECT_TRUE(original().starts_with(kept)) << "what was kept is not the original's start";
    }
}

INSTANTIATE_TEST_SUITE_P(EndCheck, KeepDamaged, ::testing::ValuesIn(kKeep),
                         [](const auto& p) { return std::string(p.param.name); });

// Through the real program: the statuses as the shell shows them, and the variable.
TEST(EndCheck, TheProgramTestsAndKeepsAsTheEnvironmentSays) {
    Bytes damaged = container();
    damaged[damaged.size() - 5] ^= 1;
    TempDir dir;
    writeFile(dir / "whole.zol", fromBytes(container()));
    writeFile(dir / "in.zol", fromBytes(damaged));
    const std::string message = ": its coded data does not end as written.\n";

    RunResult r = runProgram({zoluBinary(), "t", "whole.zol"}, {dir.path()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.out.ends_with("The container whole.zol is whole.\n")) << r.out;
    r = runProgram({zoluBinary(), "t", "in.zol"}, {dir.path()});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find(message), std::string::npos) << r.out;

    writeFile(dir / "out.wav", kOld);
    r = runProgram({zoluBinary(), "e", "in.zol", "out.wav"}, {dir.path()});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_EQ(readFile(dir / "out.wav"), kOld);
    for (const char* value : {"0", "yes"}) {
        r = runProgram({"/usr/bin/env", std::string("ZOLU_KEEP_DAMAGED=") + value, zoluBinary(),
                        "e", "in.zol", "out.wav"},
                       {dir.path()});
        EXPECT_EQ(r.status, 255) << value;
        EXPECT_EQ(readFile(dir / "out.wav"), kOld) << value;
    }
    r = runProgram({"/usr/bin/env", "ZOLU_KEEP_DAMAGED=1", zoluBinary(), "e", "in.zol", "out.wav"},
                   {dir.path()});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
    EXPECT_TRUE(readFile(dir / "out.wav") == original());
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"in.zol", "out.wav", "whole.zol"}));
}

// What follows the coded data is not needed to expand it: a container that lost its end
// word, or went through a transfer that padded it, holds all of its sound. The test says
// so, with how the end differs, on both of its outputs.
struct IrregularEnd {
    const char* name;
    std::function<void(Bytes&)> change;
    const char* note;
};

const IrregularEnd kIrregularEnds[] = {
    {"ZeroByteAfterTheEndWord", [](Bytes& z) { z.push_back(0); }, "1 byte follows its end word"},
    {"PaddedTo128WithSubstitutes", [](Bytes& z) { z.resize((z.size() / 128 + 1) * 128, 0x1A); },
     " bytes follow its end word"},
    {"PaddedTo512WithZeros", [](Bytes& z) { z.resize((z.size() / 512 + 1) * 512, 0); },
     " bytes follow its end word"},
    {"EndWordNotZero", [](Bytes& z) { z.back() = 1; }, "its end word is not zero"},
    {"EndWordOfSubstitutesAndMore",
     [](Bytes& z) {
         std::fill(z.end() - 4, z.end(), std::uint8_t{0x1A});
         z.resize(z.size() + 60, 0x1A);
     },
     "its end word is not zero; 60 bytes follow its end word"},
    {"EndWordLost", [](Bytes& z) { z.erase(z.end() - 4, z.end()); }, "it has no end word"},
    {"EndWordHalfLost", [](Bytes& z) { z.erase(z.end() - 2, z.end()); },
     "its end word is cut short, to 2 bytes"},
};

class IrregularEnds : public ::testing::TestWithParam<IrregularEnd> {};

TEST_P(IrregularEnds, TestWholeAndExpandWithANote) {
    const IrregularEnd& c = GetParam();
    Bytes zol = container();
    c.change(zol);
    ScopedMemoryPlatform p;
    p.mem.put("in.zol", zol);
    EXPECT_EQ(runZolu({"zolu", "t", "in.zol"}), 0) << p.mem.out;
    EXPECT_NE(p.mem.out.find("The container in.zol is whole ("), std::string::npos) << p.mem.out;
    EXPECT_NE(p.mem.out.find(std::string(c.note) + ").\n"), std::string::npos) << p.mem.out;
    EXPECT_NE(p.mem.err.find(c.note), std::string::npos) << p.mem.err;
    p.mem.err.clear();
    EXPECT_EQ(runZolu({"zolu", "e", "in.zol", "out.wav"}), 0) << p.mem.out;
    EXPECT_TRUE(fromBytes(p.mem.get("out.wav")) == original());
    EXPECT_TRUE(p.mem.err.starts_with("note: in.zol: ")) << p.mem.err;
    EXPECT_NE(p.mem.err.find(c.note), std::string::npos) << p.mem.err;
}

INSTANTIATE_TEST_SUITE_P(EndCheck, IrregularEnds, ::testing::ValuesIn(kIrregularEnds),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zolu::testing
