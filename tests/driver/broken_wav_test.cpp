// Compressing broken WAV files, as writers of every kind produce them: each one either
// becomes a container that expands to it byte for byte, or is refused with a message
// and status -1 before anything is written, leaving an older container as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

// Stands in the archive's place before the compression, so a refused run can be checked to have
// left it byte for byte.
const std::string kOld = olderFile("in.zol");
const std::string kEndsEarly = "ERROR: File in.wav ends before its data chunk.\n";
// Has no newline, as standard error is compared with it whole. It also selects the stream to
// check: a refusal equal to this text is looked for on standard error.
const std::string kNotWave = "Not a wave file!";

// The WAV is held as a std::string because its bytes include zeros. The name serves as the test's
// suffix, so it has to be unique and made of letters, digits or underscores.
struct BrokenCase {
    std::string name;
    std::string wav;
    // Empty: the file must round-trip. Otherwise the refusal's text, on standard error
    // for kNotWave and on standard output for everything else.
    std::string refusal;
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of BrokenCase.
// Failures then show the case's name instead of its raw bytes.
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}

std::string samples(std::size_t n) {
    return signalBytes(n, 3);
}
std::string fmt16() {
    return fmtChunk(1, 8000, 16);
}

// A third argument to chunk is the size the header declares in place of the body's own: 5000 over
// 300 bytes puts the end of the data past the end of the file. Cutting 4 bytes off riff's result
// replaces the RIFF tag, cutting 8 replaces the size field too. The two-byte fmt body gives its
// length explicitly, since a plain literal would stop at its zero byte.
std::vector<BrokenCase> brokenCases() {
    std::vector<BrokenCase> cases = {
        {"NoRiff", "RIFX" + riff(fmt16() + chunk("data", samples(100))).substr(4), kNotWave},
        {"LowerCaseRiff", "riff" + riff(fmt16() + chunk("data", samples(100))).substr(4), kNotWave},
        {"NoDataChunk", riff(fmt16() + chunk("LIST", samples(300))), kEndsEarly},
        {"ChunkBeforeDataPastTheEnd",
         riff(fmt16() + chunk("LIST", samples(10), 100000) + chunk("data", samples(100))),
         kEndsEarly},
        {"FmtPastTheEnd", riff(chunk("fmt ", samples(10), 0xFFFFFFF0)), kEndsEarly},
        {"DataHeaderCut", riff(fmt16()) + "data\x10", kEndsEarly},
        {"DataPastTheEnd", riff(fmt16() + chunk("data", samples(300), 5000)), ""},
        {"DataSizeLargest", riff(fmt16() + chunk("data", samples(301), 0xFFFFFFFF)), ""},
        {"DataSizeZeroWithBytesBehind", riff(fmt16() + chunk("data", "", 0) + samples(77)), ""},
        {"FmtOfTwoBytes",
         riff(chunk("fmt ", std::string("\x01\0", 2)) + chunk("data", samples(200))), ""},
        {"FmtOfOneOddByte", riff(chunk("fmt ", "\x01") + chunk("data", samples(200))), ""},
        {"FmtLongerThanTheHeaderBuffer",
         riff(chunk("fmt ", fmt16().substr(8) + samples(3000)) + chunk("data", samples(200))), ""},
        {"NoChannels", riff(fmtChunk(0, 8000, 16) + chunk("data", samples(100))),
         "ERROR: File in.wav has 0 channels; only mono and stereo can be coded.\n"},
        {"SevenChannels", riff(fmtChunk(7, 8000, 16) + chunk("data", samples(100))),
         "ERROR: File in.wav has 7 channels; only mono and stereo can be coded.\n"},
        {"NoBitsPerSample", riff(fmtChunk(1, 8000, 0) + chunk("data", samples(300))), ""},
        {"FourThousandBitsPerSample", riff(fmtChunk(2, 8000, 4096) + chunk("data", samples(300))),
         ""},
        {"OddDataOfSixteenBits", riff(fmt16() + chunk("data", samples(301)) + "tail"), ""},
        {"RateZero", riff(fmtChunk(2, 0, 8) + chunk("data", samples(300))), ""},
        {"SecondFmtWithSevenChannels",
         riff(fmt16() + fmtChunk(7, 8000, 16) + chunk("data", samples(10))),
         "ERROR: File in.wav has 7 channels; only mono and stereo can be coded.\n"},
        {"OddChunkWithPadByte", riff(fmt16() + chunk("LIST", "abc") + '\0' + chunk("data", "xy")),
         ""},
        {"OddChunkWithoutPadByte", riff(fmt16() + chunk("LIST", "abc") + chunk("data", "xy")), ""},
        {"RiffSizeWrong", "RIFF" + le32(3) + riff(fmt16() + chunk("data", samples(50))).substr(8),
         ""},
        {"NotWaveForm", "RIFF" + le32(0) + "AVI " + fmt16() + chunk("data", samples(50)), ""},
    };
    // Every file of 0 to 44 bytes: prefixes of the smallest complete WAV file, which
    // is 44 bytes long and holds no sample.
    std::string smallest = riff(fmt16() + chunk("data", ""));
    for (std::size_t n = 0; n <= smallest.size(); ++n) {
        // Lengths 0 to 3 cut the RIFF tag itself, lengths 4 to 43 have the tag but no complete
        // data header, and 44 is the whole file, which has to round-trip.
        std::string refusal = n < 4 ? kNotWave : n < smallest.size() ? kEndsEarly : "";
        cases.push_back({"Prefix" + std::to_string(n), smallest.substr(0, n), refusal});
    }
    return cases;
}

// Gives the names in the container's own order; the expected lists are written alphabetically to
// match it.
std::vector<std::string> names(const MemoryPlatform& mem) {
    std::vector<std::string> n;
    for (const auto& [name, bytes] : mem.files) n.push_back(name);
    return n;
}

class BrokenWav : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenWav, RoundTripsOrIsRefusedWithoutATrace) {
    const BrokenCase& c = GetParam();
    ScopedMemoryPlatform p;
    p.mem.put("in.wav", toBytes(c.wav));
    p.mem.put("in.zol", toBytes(kOld));
    // No output name is given, so the archive goes to in.zol, over the older one.
    int status = runZolu({"zolu", "c", "in.wav"});
    if (!c.refusal.empty()) {
        EXPECT_EQ(status, -1);
        if (c.refusal == kNotWave) {
            EXPECT_EQ(p.mem.err, kNotWave);
        } else {
            EXPECT_NE(p.mem.out.find(c.refusal), std::string::npos) << p.mem.out;
        }
        // The refusal has to come before the sampling rate is reported, not after the file's
        // properties have been printed.
        EXPECT_EQ(p.mem.out.find("Sampling rate"), std::string::npos)
            << "refused only after a look";
        // An extra name here would be a partial or temporary file left behind.
        EXPECT_EQ(names(p.mem), (std::vector<std::string>{"in.wav", "in.zol"}));
        EXPECT_EQ(fromBytes(p.mem.get("in.zol")), kOld);
        return;
    }
    // Stops the test here on failure, since the expansion below would otherwise work on an archive
    // this run did not complete.
    ASSERT_EQ(status, 0) << p.mem.out;
    // Only a data chunk that declares more than the file holds is warned of
    // (LegacyTruncated holds the text).
    if (c.name != "DataPastTheEnd") {
        // This holds DataSizeLargest to silence as well, although it declares 0xFFFFFFFF bytes
        // over 301.
        EXPECT_EQ(p.mem.err, "");
    }
    EXPECT_EQ(names(p.mem), (std::vector<std::string>{"in.wav", "in.zol"}));
    // A separate output name keeps in.wav in place, so the listing below can account for all three
    // files.
    ASSERT_EQ(runZolu({"zolu", "e", "in.zol", "back.wav"}), 0) << p.mem.out;
    // EXPECT_TRUE on the comparison keeps a mismatch from dumping both files into the log.
    EXPECT_TRUE(p.mem.get("back.wav") == toBytes(c.wav)) << "expanded to other bytes";
    EXPECT_EQ(names(p.mem), (std::vector<std::string>{"back.wav", "in.wav", "in.zol"}));
}

INSTANTIATE_TEST_SUITE_P(Compress, BrokenWav, ::testing::ValuesIn(brokenCases()),
                         [](const auto& p) { return p.param.name; });

// The same refusals as the shell sees them: status 255 and no file left behind.
TEST(BrokenWavReal, RefusalsExitWith255AndCreateNothing) {
    // One refusal on standard error and two on standard output, so both streams are covered
    // through the real process.
    const BrokenCase refused[] = {
        {"Empty", "", kNotWave},
        {"NoDataChunk", riff(fmt16() + chunk("LIST", samples(300))), kEndsEarly},
        {"SevenChannels", riff(fmtChunk(7, 8000, 16) + chunk("data", samples(100))),
         "ERROR: File in.wav has 7 channels; only mono and stereo can be coded.\n"},
    };
    for (const BrokenCase& c : refused) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so the listing at the end cannot pick up files of the
        // case before.
        TempDir dir;
        writeFile(dir / "in.wav", c.wav);
        RunResult r = runProgram({zoluBinary(), "c", "in.wav"}, {dir.path()});
        // The shell sees only the low eight bits of an exit status, which turns -1 into 255.
        EXPECT_EQ(r.status, 255);
        EXPECT_NE((c.refusal == kNotWave ? r.err : r.out).find(c.refusal), std::string::npos)
            << r.out << r.err;
        // No older archive is put here, unlike in the in-memory test, so an in.zol in the listing
        // would have been created by the refused run.
        EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"in.wav"});
    }
}

}  // namespace
}  // namespace zolu::testing
