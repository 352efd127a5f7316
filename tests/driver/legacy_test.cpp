// Containers that older programs wrote, or that a transfer changed after them, expand to
// their WAV byte for byte and test whole: the program this format comes from walked chunk
// sizes without pad bytes, coded the declared data size as it stands (past the end of a
// truncated file, or as a negative number) and never read the end word. Each expansion
// says how its container differs from one a compression writes today.
#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"
#include "support/legacy_writer.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

// The containers as the original program wrote them (tests/data/legacy/README.md).
struct Fixture {
    const char* container;
    const char* wav;
    const char* note;  // standard error's note; "" for none
};

const Fixture kFixtures[] = {
    {"odd-chunk-no-pad", "odd-chunk-no-pad", ""},
    {"oversize-data", "oversize-data",
     "its data chunk declares 120000 bytes, more than the 40000 that followed its header, and "
     "all of them were coded"},
    {"tail-four-zeros", "tail", "4 bytes follow its end word"},
    {"tail-padded-128", "tail", "16 bytes follow its end word"},
    {"tail-no-end-word", "tail", "it has no end word"},
    {"tail-end-word-not-zero", "tail", "its end word is not zero"},
    {"tail-lost-two-bytes", "tail", "its end word is cut short, to 2 bytes"},
    {"tail-padded-512-zeros", "tail", "272 bytes follow its end word"},
    {"pipe-data-size", "pipe-data-size",
     "its data chunk's size 4294967295 was coded as the negative number it is in 32 bits"},
    {"odd-data-size", "odd-data-size", "its odd data size 9001 was coded as whole words"},
    {"chunk-id-a9nam", "chunk-id-a9nam", ""},
    {"literal-walk-by-luck", "literal-walk-by-luck",
     "its header has no pad bytes after chunks of odd size"},
};

class LegacyFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(LegacyFixture, ExpandsToItsWavAndTestsWhole) {
    const Fixture& f = GetParam();
    const std::string dir = sourceDir() + "/tests/data/legacy/";
    const std::string expected = readFile(dir + f.wav + ".wav");
    ASSERT_FALSE(expected.empty());
    TempDir work;
    writeFile(work / "in.zol", readFile(dir + f.container + ".zol"));
    const std::string note =
        *f.note == '\0' ? std::string() : "note: in.zol: " + std::string(f.note) + ".\n";

    RunResult r = runProgram({zoluBinary(), "e", "in.zol", "out.wav"}, {work.path()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(readFile(work / "out.wav") == expected) << "expanded to other bytes";
    EXPECT_EQ(r.err, note);

    r = runProgram({zoluBinary(), "t", "in.zol"}, {work.path()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("The container in.zol is whole" +
                                (note.empty() ? std::string() : " (" + std::string(f.note) + ")") +
                                ".\n"))
        << r.out;
    EXPECT_EQ(r.err, note);

    // Standard output takes the WAV only once a reading gave the container whole.
    r = runProgram({zoluBinary(), "e", "in.zol", "-"}, {work.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expected) << "standard output took " << r.out.size() << " bytes";

    // From a pipe, which is read once: what the readings need of it is kept meanwhile.
    r = runProgram({"/bin/sh", "-c", "cat in.zol | '" + zoluBinary() + "' e - piped.wav"},
                   {work.path()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(readFile(work / "piped.wav") == expected) << "expanded to other bytes";
    EXPECT_EQ(r.err, *f.note == '\0' ? std::string()
                                     : "note: standard input: " + std::string(f.note) + ".\n");
    EXPECT_EQ(listDir(work.path()), (std::vector<std::string>{"in.zol", "out.wav", "piped.wav"}))
        << "a kept copy was left behind";
}

INSTANTIATE_TEST_SUITE_P(Legacy, LegacyFixture, ::testing::ValuesIn(kFixtures), [](const auto& p) {
    std::string name = p.param.container;
    std::erase(name, '-');
    return name;
});

std::string fmt16(std::uint32_t channels) {
    return fmtChunk(channels, 44100, 16);
}

// Generated containers of each kind an older program wrote, with the note each gets.
struct Generated {
    const char* name;
    std::string wav;
    LegacyWay way;
    const char* note;
};

std::vector<Generated> generated() {
    const std::string samples = signalBytes(6000);
    const std::string tail = chunk("LIST", "INFOISFT" + le32(5) + "zolu" + '\0');
    // The literal walk gets through this padded header by luck: it takes the pad byte
    // and "dat" for an identifier, "a" and the size's low bytes for a size of 0x4061, and
    // finds another data chunk there, inside the chunk after the samples.
    const std::string lucky = [&] {
        // The walk's header is at byte 47, its body from 55; the LIST body starts at 128.
        std::string after(55 + 0x4061 - 128, 'x');
        after += "data" + le32(1000) + signalBytes(1000, 7);
        return riff(fmt16(1) + chunk("junk", "abc") + '\0' +
                    chunk("data", samples.substr(0, 0x40)) + chunk("LIST", after));
    }();
    return {
        {"TruncatedStereo",
         riff(fmt16(2) + chunk("data", samples, 9000)),
         {},
         "more than the 6000"},
        {"TruncatedToAnOddLength",
         riff(fmt16(2) + chunk("data", samples.substr(0, 5999), 9000)),
         {},
         "more than the 5999"},
        {"TruncatedEightBit",
         riff(fmtChunk(1, 11025, 8) + chunk("data", samples.substr(0, 3001), 5000)),
         {PadRule::kLiteral, SizeRule::kLiteral, 0x00},
         "more than the 3001"},
        {"OddSizeThenAChunk",
         riff(fmt16(1) + chunk("data", samples.substr(0, 4001)) + tail),
         {},
         "its odd data size 4001 was coded as whole words"},
        {"OddSizeAtTheEnd",
         riff(fmt16(2) + chunk("data", samples.substr(0, 4001))),
         {},
         "its odd data size 4001 was coded as whole words"},
        {"SizeOfAPipe",
         riff(fmt16(2) + chunk("data", samples, 0xFFFFFFFFu)),
         {},
         "its data chunk's size 4294967295 was coded as the negative number it is in 32 bits"},
        {"SizeJustBelowTwoToThe32",
         riff(fmt16(1) + chunk("data", samples, 0xFFFFFFF0u)) + tail,
         {},
         "its data chunk's size 4294967280"},
        {"ChunkIdWithAControlByte",
         riff(fmt16(1) + chunk("junk", "abc") +
              chunk("\x01"
                    "abc",
                    "A") +
              chunk("data", samples)),
         {PadRule::kLiteral, SizeRule::kClamped},
         ""},
        {"ChunkIdWithAHighByte",
         riff(fmt16(1) + chunk("junk", "abc") + chunk("\xa9nam", "title") + chunk("data", samples)),
         {PadRule::kLiteral, SizeRule::kClamped},
         ""},
        // The 0 looks like a pad byte before "abcA", the next identifier and the low byte
        // of its size.
        {"ChunkIdWithAZeroByte",
         riff(fmt16(2) + chunk("junk", "abc") +
              chunk(std::string("\0abc", 4), std::string(0x41, 'z')) + chunk("data", samples)),
         {PadRule::kLiteral, SizeRule::kClamped},
         "its header has no pad bytes after chunks of odd size"},
        {"LiteralWalkByLuck",
         lucky,
         {PadRule::kLiteral, SizeRule::kLiteral},
         "its header has no pad bytes after chunks of odd size"},
        // An earlier zolu took any byte that starts no identifier as a pad byte.
        {"PadByteNotZero",
         riff(fmt16(1) + chunk("junk", "abc") + '\x01' + chunk("data", samples) + tail),
         {PadRule::kLoose, SizeRule::kClamped},
         "its header has pad bytes that are not zero"},
    };
}

class LegacyGenerated : public ::testing::TestWithParam<Generated> {};

TEST_P(LegacyGenerated, ExpandsToItsWavAndTestsWhole) {
    const Generated& g = GetParam();
    const std::string zol = legacyContainer(g.wav, g.way);
    ScopedMemoryPlatform p;
    p.mem.put("in.zol", toBytes(zol));
    EXPECT_EQ(runZolu({"zolu", "e", "in.zol", "out.wav"}), 0) << p.mem.out << p.mem.err;
    EXPECT_TRUE(fromBytes(p.mem.get("out.wav")) == g.wav) << "expanded to other bytes";
    if (*g.note == '\0') {
        EXPECT_EQ(p.mem.err, "");
    } else {
        EXPECT_TRUE(p.mem.err.starts_with("note: in.zol: ")) << p.mem.err;
        EXPECT_NE(p.mem.err.find(g.note), std::string::npos) << p.mem.err;
    }
    EXPECT_EQ(runZolu({"zolu", "t", "in.zol"}), 0) << p.mem.out;
    EXPECT_NE(p.mem.out.find("The container in.zol is whole"), std::string::npos) << p.mem.out;
}

INSTANTIATE_TEST_SUITE_P(Legacy, LegacyGenerated, ::testing::ValuesIn(generated()),
                         [](const auto& p) { return std::string(p.param.name); });

// A truncated WAV compresses to a container of what it holds, with a warning: expanded,
// it gives the file back as it is.
TEST(LegacyTruncated, CompressesWithAWarning) {
    const std::string wav = riff(fmt16(2) + chunk("data", signalBytes(6001), 9000));
    ScopedMemoryPlatform p;
    p.mem.put("cut.wav", toBytes(wav));
    EXPECT_EQ(runZolu({"zolu", "c", "cut.wav", "cut.zol"}), 0) << p.mem.out;
    EXPECT_EQ(p.mem.err,
              "warning: cut.wav is cut short: its data chunk declares 9000 bytes, and 6001 "
              "follow its header; the container holds those.\n");
    p.mem.err.clear();
    EXPECT_EQ(runZolu({"zolu", "e", "cut.zol", "back.wav"}), 0) << p.mem.out;
    EXPECT_TRUE(fromBytes(p.mem.get("back.wav")) == wav);
    EXPECT_EQ(p.mem.err, "") << "today's container needs no note";
}

// A container of a reading that today's does not give is not expanded by chance: damage
// to one is still found, and the first reading's failure is what is reported.
TEST(LegacyDamaged, IsReportedAsTheFirstReadingFindsIt) {
    const std::string wav = riff(fmt16(2) + chunk("data", signalBytes(6000), 9000));
    std::string zol = legacyContainer(wav);
    zol[zol.size() - 5] = static_cast<char>(zol[zol.size() - 5] ^ 1);
    ScopedMemoryPlatform p;
    p.mem.put("in.zol", toBytes(zol));
    p.mem.put("out.wav", toBytes("older"));
    EXPECT_EQ(runZolu({"zolu", "e", "in.zol", "out.wav"}), -1);
    EXPECT_NE(p.mem.out.find("\nERROR: The container in.zol is damaged near byte "),
              std::string::npos)
        << p.mem.out;
    EXPECT_EQ(fromBytes(p.mem.get("out.wav")), "older");
    EXPECT_EQ(p.mem.files.size(), 2u) << "a try left a file behind";
}

// The stored length restLength says where the sound ends. One that changed looks like an
// older program's container (truncated, or without its end word); it is read so only as
// far as the container bears it out: the samples decoded and not given out must be a last
// block's padding, a length that disagrees with the RIFF header is no truncated file's
// unless what lies past it is one repeated value, and no end word with such a length is
// damage. A noisy WAV with no bytes after its samples, where every one of these would
// otherwise pass: no flip of the field expands with status 0.
TEST(LegacyDamaged, AChangedStoredLengthIsNotTakenForAnOlderContainer) {
    TempDir dir;
    writeFile(dir / "in.wav", riff(fmt16(1) + chunk("data", signalBytes(30000, 9))));
    ASSERT_EQ(runProgram({zoluBinary(), "c", "in.wav", "in.zol"}, {dir.path()}).status, 0);
    const std::string zol = readFile(dir / "in.zol");
    const std::size_t field = 4 + 44;  // behind the magic and the 44-byte header
    for (int bit = 0; bit < 32; ++bit) {
        SCOPED_TRACE("bit " + std::to_string(bit));
        std::string flipped = zol;
        flipped[field + bit / 8] = static_cast<char>(flipped[field + bit / 8] ^ (1 << (bit % 8)));
        writeFile(dir / "x.zol", flipped);
        const RunResult r = runProgram({zoluBinary(), "e", "x.zol", "x.wav"}, {dir.path()});
        EXPECT_NE(r.status, 0) << r.err;
        EXPECT_FALSE(fileExists(dir / "x.wav"));
    }
}

}  // namespace
}  // namespace zolu::testing
