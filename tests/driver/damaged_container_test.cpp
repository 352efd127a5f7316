// Expanding damaged containers: cut short, bits flipped, payload replaced, length field
// and header chunks altered. The format has no checksum, but the coded data of a damaged
// container almost never ends as a compression ends it, right before the end word, so
// damage behind the copied WAV header fails with a message and a non-zero status; a
// change inside that copy can only come out as it is. A failure leaves nothing behind
// and an older output untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <sstream>

#include "driver/driver.h"
#include "support/container_promise.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

using Bytes = MemoryPlatform::Bytes;

const std::string kOld = "an older output that must survive";
// The WAV header of the fixture: RIFF header, 16-byte fmt chunk, data chunk header.
constexpr std::size_t kHeader = 44;
// Offsets in its container: the magic, the copy of the WAV header, the length field.
constexpr std::size_t kCopy = 4;
constexpr std::size_t kRestField = kCopy + kHeader;
constexpr std::size_t kPayload = kRestField + 4;
const std::string kTruncated = "\nERROR 002: Unable to open file named 'in.q01'.\n";

// A mono 16-bit WAV with a chunk after its samples, small enough to expand in a
// millisecond, long enough for several blocks and the trailing-byte model.
const Bytes& original() {
    static const Bytes wav = toBytes(
        riff(fmtChunk(1, 8000, 16) + chunk("data", signalBytes(1200)) + chunk("LIST", "INFOtest")));
    return wav;
}

const Bytes& container() {
    static const Bytes zol = [] {
        ScopedMemoryPlatform p;
        p.mem.put("s.wav", original());
        if (runZolu({"zolu", "c", "s.wav", "s.zol"}) != 0) ADD_FAILURE() << p.mem.out;
        return p.mem.get("s.zol");
    }();
    return zol;
}

enum class Outcome {
    kIntact,  // status 0, the original exactly
    kError,   // the given status and message
    kFailed,  // some reported failure
    // Either a reported failure or, with status 0, a WAV as long as the header promises:
    // a flip among the bits that the format stores as they are (the low bits of a
    // residual) changes values and leaves the coder as it was.
    kGarbageOrFailed,
    // Either a reported failure or, with status 0, the original with the container's
    // changes to the copy of its header (which is never coded) and nothing else.
    kHeaderOrFailed,
};

struct Expect {
    Outcome outcome;
    int status = 0;
    std::string message;  // on standard output, or standard error for onStderr
    bool onStderr = false;
    // The message is the end check's finding near this byte, counted back from the end of
    // the undamaged container.
    std::optional<std::size_t> nearEnd;
};

Expect intact() {
    return {Outcome::kIntact, 0, "", false, std::nullopt};
}
// All of the sound is there, and standard error notes how the container's end differs.
Expect intactNoting(const char* note) {
    return {Outcome::kIntact, 0, note, true, std::nullopt};
}
Expect failed() {
    return {Outcome::kFailed, 0, "", false, std::nullopt};
}
Expect garbageOrFailed() {
    return {Outcome::kGarbageOrFailed, 0, "", false, std::nullopt};
}
Expect headerOrFailed() {
    return {Outcome::kHeaderOrFailed, 0, "", false, std::nullopt};
}
Expect error(int status, std::string message, bool onStderr = false) {
    return {Outcome::kError, status, std::move(message), onStderr, std::nullopt};
}
// The end check's finding: its whole message when the byte is given (counted back from
// the end of the undamaged container), else its end.
Expect damaged(const std::string& what, std::optional<std::size_t> nearEnd = std::nullopt) {
    Expect e = error(-1, ": " + what + ".\n");
    e.nearEnd = nearEnd;
    return e;
}

// The messages a failed expansion may end with: a numbered error matching the status,
// or one of the driver's own refusals with status -1.
bool reportsFailure(int status, const MemoryPlatform& mem) {
    if (status == -1) {
        return mem.err == "Not a wave file!" ||
               mem.out.find("\nERROR: File in.zol ") != std::string::npos ||
               mem.out.find("\nERROR: The container in.zol is damaged near byte ") !=
                   std::string::npos ||
               mem.out.find("This file is not an braxo audio format file.\n") !=
                   std::string::npos ||
               mem.out.find("Cannot read file. Requires version 1.") != std::string::npos;
    }
    char head[32];
    std::snprintf(head, sizeof head, "\nERROR %03x: ", -status);
    return status < -1 && mem.out.find(head) != std::string::npos;
}

std::vector<std::string> names(const MemoryPlatform& mem) {
    std::vector<std::string> n;
    for (const auto& [name, bytes] : mem.files) n.push_back(name);
    return n;
}

// Expands `zol` in memory over an older out.wav and checks the outcome and the files;
// returns the status.
int expandDamaged(const Bytes& zol, const Expect& e) {
    ScopedMemoryPlatform p;
    p.mem.put("in.zol", zol);
    p.mem.put("out.wav", toBytes(kOld));
    int status = runZolu({"zolu", "e", "in.zol", "out.wav"});
    Bytes out = p.mem.get("out.wav");
    switch (e.outcome) {
        case Outcome::kIntact:
            EXPECT_EQ(status, 0) << p.mem.out;
            EXPECT_TRUE(out == original()) << "expanded to other bytes";
            EXPECT_NE(p.mem.err.find(e.message), std::string::npos) << "stderr: " << p.mem.err;
            break;

        case Outcome::kError: {
            EXPECT_EQ(status, e.status) << p.mem.out;
            std::string message = e.message;
            if (e.nearEnd) {
                message = "\nERROR: The container in.zol is damaged near byte " +
                          std::to_string(container().size() - *e.nearEnd) + message;
            }
            EXPECT_NE((e.onStderr ? p.mem.err : p.mem.out).find(message), std::string::npos)
                << "stdout: " << p.mem.out << "\nstderr: " << p.mem.err;
            break;
        }
        case Outcome::kFailed:
            EXPECT_NE(status, 0) << "expanded to " << out.size() << " bytes";
            EXPECT_TRUE(reportsFailure(status, p.mem))
                << "status " << status << "\nstdout: " << p.mem.out << "\nstderr: " << p.mem.err;
            break;
        case Outcome::kGarbageOrFailed:
            if (status == 0) {
                EXPECT_TRUE(keepsItsPromise(zol, out)) << "output of " << out.size() << " bytes";
            } else {
                EXPECT_TRUE(reportsFailure(status, p.mem))
                    << "status " << status << "\nstdout: " << p.mem.out
                    << "\nstderr: " << p.mem.err;
            }
            break;
        case Outcome::kHeaderOrFailed:
            if (status == 0) {
                Bytes expected = original();
                std::copy(zol.begin() + kCopy, zol.begin() + kRestField, expected.begin());
                EXPECT_TRUE(out == expected) << "more than the header changed";
            } else {
                EXPECT_TRUE(reportsFailure(status, p.mem))
                    << "status " << status << "\nstdout: " << p.mem.out
                    << "\nstderr: " << p.mem.err;
            }
            break;
    }
    EXPECT_EQ(names(p.mem), (std::vector<std::string>{"in.zol", "out.wav"}));
    EXPECT_TRUE(p.mem.get("in.zol") == zol) << "the container was changed";
    if (status != 0) {
        EXPECT_EQ(fromBytes(out), kOld) << "a failure replaced the older output";
    }
    return status;
}

TEST(DamagedContainer, FixtureHasTheExpectedLayout) {
    const Bytes& zol = container();
    ASSERT_GT(zol.size(), kPayload + 16);
    EXPECT_EQ(restLengthField(zol, kRestField), original().size() - kHeader);
    expandDamaged(zol, intact());
}

// A container cut at any word boundary (and at a few odd bytes) before its end word asks
// for its next volume, which does not exist, once: every byte of the coded data is read.
// One cut inside the end word, which the coded data does not need, holds all of its sound.
TEST(DamagedContainer, CutAtEveryWordBoundary) {
    const Bytes& zol = container();
    std::vector<std::size_t> cuts = {1, 2, 3, 5, 17, kRestField + 1, zol.size() - 5};
    for (std::size_t n = 0; n < zol.size() - 4; n += 4) cuts.push_back(n);
    for (std::size_t n : cuts) {
        SCOPED_TRACE("cut to " + std::to_string(n) + " of " + std::to_string(zol.size()));
        Bytes cut(zol.begin(), zol.begin() + static_cast<std::ptrdiff_t>(n));
        expandDamaged(cut, error(-2, kTruncated));
    }
    const Expect cutEnds[] = {
        intactNoting("note: in.zol: it has no end word.\n"),
        intactNoting("note: in.zol: its end word is cut short, to 1 byte.\n"),
        intactNoting("note: in.zol: its end word is cut short, to 2 bytes.\n"),
        intactNoting("note: in.zol: its end word is cut short, to 3 bytes.\n")};
    for (std::size_t left = 0; left < 4; ++left) {
        SCOPED_TRACE("end word cut to " + std::to_string(left) + " bytes");
        Bytes cut(zol.begin(), zol.end() - 4 + static_cast<std::ptrdiff_t>(left));
        expandDamaged(cut, cutEnds[left]);
    }
}

TEST(DamagedContainer, CutShortAsksForTheNextVolumeOnlyOnce) {
    Bytes cut(container().begin(), container().begin() + kPayload + 40);
    ScopedMemoryPlatform p;
    p.mem.terminal = true;  // whose keys have run out: the prompt goes unanswered
    p.mem.put("in.zol", cut);
    EXPECT_EQ(runZolu({"zolu", "e", "in.zol", "out.wav"}), -2);
    std::size_t first = p.mem.out.find("-> Insert volume 1 and press a key.\n");
    ASSERT_NE(first, std::string::npos) << p.mem.out;
    EXPECT_EQ(p.mem.out.find("-> Insert volume", first + 1), std::string::npos) << p.mem.out;
}

// A flipped bit behind the copy of the WAV header is reported unless it is one of the
// few the coder never sees (without the end check one in eleven of them expanded to
// garbage); where the container says how, the outcome is exact.
TEST(DamagedContainer, SingleBitsFlipped) {
    const Bytes& zol = container();
    std::size_t payloadFlips = 0;
    std::vector<std::size_t> unnoticed;
    for (std::size_t bit = 0; bit < zol.size() * 8; bit += 7) {
        std::size_t at = bit / 8;
        Bytes flipped = zol;
        flipped[at] = static_cast<std::uint8_t>(flipped[at] ^ (1u << (bit % 8)));
        SCOPED_TRACE("bit " + std::to_string(bit % 8) + " of byte " + std::to_string(at));
        if (at < 3) {
            expandDamaged(flipped, error(-1, "This file is not an braxo audio format file.\n"));
        } else if (at == 3) {
            char text[64];
            std::snprintf(text, sizeof text, "Cannot read file. Requires version 1.%02d.\n",
                          (static_cast<int>(flipped[3]) - '0') % 100);
            expandDamaged(flipped, error(-1, text));
        } else if (at < kCopy + 4) {
            expandDamaged(flipped, error(-1, "Not a wave file!", true));
        } else if (at < kRestField) {
            expandDamaged(flipped, headerOrFailed());
        } else if (at >= zol.size() - 4) {
            expandDamaged(flipped, intactNoting("note: in.zol: its end word is not zero.\n"));
        } else {
            ++payloadFlips;
            if (expandDamaged(flipped, garbageOrFailed()) == 0) unnoticed.push_back(bit);
        }
    }
    std::ostringstream bits;
    for (std::size_t bit : unnoticed) bits << ' ' << bit;
    EXPECT_LE(100 * unnoticed.size(), payloadFlips)
        << unnoticed.size() << " of " << payloadFlips << " flips expanded:" << bits.str();
}

struct DamageCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    Expect expect;
};

void fillPayload(Bytes& zol, const std::function<std::uint8_t()>& next) {
    for (std::size_t i = kPayload; i < zol.size() - 4; ++i) zol[i] = next();
}

void setRestLength(Bytes& zol, std::uint32_t value) {
    for (std::size_t k = 0; k < 4; ++k) zol[kRestField + k] = 0;
    for (std::size_t k = 0; k < 32; ++k) {
        if ((value >> k) & 1u)
            zol[kRestField + k / 8] |= static_cast<std::uint8_t>(0x80u >> (k % 8));
    }
}

// A little-endian field of the copied WAV header, by its offset in the WAV file.
void setHeaderField(Bytes& zol, std::size_t wavOffset, std::uint32_t value, std::size_t bytes) {
    for (std::size_t k = 0; k < bytes; ++k) {
        zol[kCopy + wavOffset + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
}

void setText(Bytes& zol, std::size_t at, const char* text) {
    for (std::size_t k = 0; text[k] != '\0'; ++k) zol[at + k] = static_cast<std::uint8_t>(text[k]);
}

// WAV header offsets of the fixture.
constexpr std::size_t kFmtId = 12, kChannels = 22, kByteRate = 28, kBits = 34, kDataId = 36,
                      kDataSize = 40;
constexpr std::size_t kFmtSize = 16;
const std::uint32_t kRest = 1200 + 16;  // samples and the LIST chunk behind them

const std::string kClosing = "its coded data does not end as written";

const DamageCase kDamage[] = {
    {"PayloadZeroed", [](Bytes& z) { fillPayload(z, [] { return std::uint8_t{0}; }); }, failed()},
    {"PayloadAllOnes", [](Bytes& z) { fillPayload(z, [] { return std::uint8_t{0xFF}; }); },
     failed()},
    {"PayloadRandom",
     [](Bytes& z) {
         std::mt19937 random(7);
         fillPayload(z, [&] { return static_cast<std::uint8_t>(random()); });
     },
     failed()},
    // The last bit of the payload is a closing bit or the zeros after them: nothing
    // decoded changes, only the end.
    {"LastPayloadBitFlipped", [](Bytes& z) { z[z.size() - 5] ^= 1; }, damaged(kClosing)},
    {"EndWordReplacedByJunk",
     [](Bytes& z) {
         std::fill(z.end() - 4, z.end(), std::uint8_t{0xA5});
         z.insert(z.end(), 5000, 0xA5);
     },
     intactNoting("note: in.zol: its end word is not zero; 5000 bytes follow its end word.\n")},
    {"ZeroByteAfterTheEndWord", [](Bytes& z) { z.push_back(0); },
     intactNoting("note: in.zol: 1 byte follows its end word.\n")},
    {"WordAfterTheEndWord", [](Bytes& z) { z.insert(z.end(), 4, 0); },
     intactNoting("note: in.zol: 4 bytes follow its end word.\n")},
    {"EndWordLost", [](Bytes& z) { z.erase(z.end() - 4, z.end()); },
     intactNoting("note: in.zol: it has no end word.\n")},
    {"WordLostBeforeTheEndWord", [](Bytes& z) { z.erase(z.end() - 8, z.end() - 4); }, failed()},
    // Fewer values decoded than were coded: the coded data goes on beyond where they end.
    {"RestLengthZero", [](Bytes& z) { setRestLength(z, 0); }, damaged(kClosing)},
    {"RestLengthInsideTheSamples", [](Bytes& z) { setRestLength(z, 600); }, failed()},
    // The odd byte goes to the byte model, which decodes it from sample bits.
    {"RestLengthOddInsideTheSamples", [](Bytes& z) { setRestLength(z, 601); }, failed()},
    {"RestLengthWithoutTheTrailingChunk", [](Bytes& z) { setRestLength(z, 1200); }, failed()},
    {"RestLengthOneByteMore", [](Bytes& z) { setRestLength(z, kRest + 1); }, failed()},
    {"RestLengthLargest", [](Bytes& z) { setRestLength(z, 0xFFFFFFFF); }, error(-2, kTruncated)},
    {"RestLengthNegative", [](Bytes& z) { setRestLength(z, 0x80000000); }, error(-2, kTruncated)},
    {"DataSizeZero", [](Bytes& z) { setHeaderField(z, kDataSize, 0, 4); }, failed()},
    {"DataSizeOdd", [](Bytes& z) { setHeaderField(z, kDataSize, 1199, 4); }, failed()},
    {"DataSizeLargest", [](Bytes& z) { setHeaderField(z, kDataSize, 0xFFFFFFFF, 4); }, failed()},
    {"StereoInsteadOfMono", [](Bytes& z) { setHeaderField(z, kChannels, 2, 2); }, failed()},
    {"SevenChannels", [](Bytes& z) { setHeaderField(z, kChannels, 7, 2); },
     error(-1, "ERROR: File in.zol has 7 channels; only mono and stereo can be coded.\n")},
    {"NoChannels", [](Bytes& z) { setHeaderField(z, kChannels, 0, 2); },
     error(-1, "ERROR: File in.zol has 0 channels; only mono and stereo can be coded.\n")},
    {"EightBitsInsteadOfSixteen", [](Bytes& z) { setHeaderField(z, kBits, 8, 2); }, failed()},
    // Fields the codec does not read come out as they are.
    {"ByteRateChanged", [](Bytes& z) { setHeaderField(z, kByteRate, 12345, 4); }, headerOrFailed()},
    // Without a fmt chunk the format is the default one, which codes as the fixture's.
    {"FmtRenamed", [](Bytes& z) { setText(z, kCopy + kFmtId, "fmx "); }, headerOrFailed()},
    {"FmtSizePastTheEnd", [](Bytes& z) { setHeaderField(z, kFmtSize, 0x7FFFFF00, 4); },
     error(-2, kTruncated)},
    {"FmtSizeShort", [](Bytes& z) { setHeaderField(z, kFmtSize, 2, 4); }, failed()},
    {"DataRenamed", [](Bytes& z) { setText(z, kCopy + kDataId, "dat4"); }, failed()},
    {"RiffRenamed", [](Bytes& z) { setText(z, kCopy, "RIFX"); },
     error(-1, "Not a wave file!", true)},
    {"MagicLowerCase", [](Bytes& z) { setText(z, 0, "zol"); },
     error(-1, "This file is not an braxo audio format file.\n")},
    {"VersionTwo", [](Bytes& z) { setText(z, 3, "2"); },
     error(-1, "Cannot read file. Requires version 1.02.\n")},
    {"OnlyMagicAndVersion", [](Bytes& z) { z.resize(4); }, error(-2, kTruncated)},
    {"Empty", [](Bytes& z) { z.clear(); }, error(-2, kTruncated)},
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class Damaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, EndsCompleteOrReportedAndLeavesNothingBehind) {
    Bytes zol = container();
    GetParam().damage(zol);
    expandDamaged(zol, GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(DamagedContainer, Damaged, ::testing::ValuesIn(kDamage),
                         [](const auto& p) { return std::string(p.param.name); });

// A few of the same through the real program, as a user meets them.
struct RealCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::optional<int> status;  // as the shell shows it; none: any failure with a message
    std::string message;
};

const RealCase kReal[] = {
    {"CutShort", [](Bytes& z) { z.resize(kPayload + 100); }, 254, kTruncated},
    {"RestLengthLargest", [](Bytes& z) { setRestLength(z, 0xFFFFFFFF); }, 254, kTruncated},
    {"PayloadZeroed", [](Bytes& z) { fillPayload(z, [] { return std::uint8_t{0}; }); },
     std::nullopt, ""},
    {"RestLengthZero", [](Bytes& z) { setRestLength(z, 0); }, 255,
     ": its coded data does not end as written.\n"},
    {"WordLostBeforeTheEndWord", [](Bytes& z) { z.erase(z.end() - 8, z.end() - 4); }, std::nullopt,
     ""},
    {"MagicLowerCase", [](Bytes& z) { setText(z, 0, "zol"); }, 255,
     "This file is not an braxo audio format file.\n"},
};

void PrintTo(const RealCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedReal : public ::testing::TestWithParam<RealCase> {};

TEST_P(DamagedReal, EndsWithTheStatusAndKeepsTheOlderOutput) {
    const RealCase& c = GetParam();
    Bytes zol = container();
    c.damage(zol);
    TempDir dir;
    writeFile(dir / "in.zol", fromBytes(zol));
    writeFile(dir / "out.wav", kOld);
    RunResult r = runProgram({zoluBinary(), "e", "in.zol", "out.wav"}, {dir.path()});
    std::vector<std::string> files = listDir(dir.path());
    EXPECT_EQ(files, (std::vector<std::string>{"in.zol", "out.wav"}));
    EXPECT_EQ(readFile(dir / "out.wav"), kOld);
    if (!c.status) {
        // The end check's finding (255) or a numbered error (256 - n).
        EXPECT_GT(r.status, 128) << r.out;
        EXPECT_NE(r.out.find("\nERROR"), std::string::npos) << r.out;
        return;
    }
    EXPECT_EQ(r.status, *c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(DamagedContainer, DamagedReal, ::testing::ValuesIn(kReal),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zolu::testing
