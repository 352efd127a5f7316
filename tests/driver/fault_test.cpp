// Faults of the disk under both commands, at once and part-way through: write errors,
// a full disk, unreadable input and a failing rename. Each ends with its numbered
// message and loses nothing: an older file under the target name stays as it was and
// no half-written file is left, under a final name or a temporary one.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "driver/commands.h"
#include "driver/driver.h"
#include "settings_of.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

const std::string kOld = "an older file that must survive";

// Large enough for several stream buffers (32 KiB) and WAV buffers (64 KiB) on both
// sides, so that a fault part-way strikes in the middle of the payload.
const MemoryPlatform::Bytes& song() {
    static const MemoryPlatform::Bytes wav = toBytes(riff(
        fmtChunk(2, 44100, 16) + chunk("data", signalBytes(200000, 5)) + chunk("LIST", "INFO")));
    return wav;
}

const MemoryPlatform::Bytes& songContainer() {
    static const MemoryPlatform::Bytes zol = [] {
        ScopedMemoryPlatform p;
        p.mem.put("song.wav", song());
        if (runZolu({"zolu", "c", "song.wav"}) != 0) ADD_FAILURE() << p.mem.out;
        return p.mem.get("song.zol");
    }();
    return zol;
}

struct FaultCase {
    const char* name;
    char command;  // 'c': song.wav over an older song.zol; 'e': song.zol over an older out.wav
    std::function<void(MemoryPlatform&)> fault;
    int status;
    std::string message;  // a part of standard output, with temporary names masked
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

std::string writeError(const std::string& name) {
    return "\nERROR 005: Unable to write to file '" + name + "'.\n";
}
const std::string kWriteContainer = writeError(maskedTemporary("song.zol"));
const std::string kWriteOutput = writeError(maskedTemporary("out.wav"));
// A full disk is said to be one, and the file named is the one the user asked for.
const std::string kDiskFull = "'.\nThe disk is full.\n";
const std::string kContainerDiskFull = "\nERROR 005: Unable to write to file 'song.zol" + kDiskFull;
const std::string kOutputDiskFull = "\nERROR 005: Unable to write to file 'out.wav" + kDiskFull;

const FaultCase kFaults[] = {
    {"CompressWritesFail", 'c', [](MemoryPlatform& m) { m.failWrites = true; }, -5,
     kWriteContainer},
    {"CompressWritesFailAfterTheHeader", 'c', [](MemoryPlatform& m) { m.writesLeft = 100; }, -5,
     kWriteContainer},
    {"CompressWritesFailInThePayload", 'c', [](MemoryPlatform& m) { m.writesLeft = 40000; }, -5,
     kWriteContainer},
    {"CompressDiskFullFromTheStart", 'c', [](MemoryPlatform& m) { m.diskRoom = 10; }, -5,
     kContainerDiskFull},
    {"CompressDiskFullInThePayload", 'c', [](MemoryPlatform& m) { m.diskRoom = 50000; }, -5,
     kContainerDiskFull},
    {"CompressInputUnreadable", 'c', [](MemoryPlatform& m) { m.failReads = true; }, -6,
     "\nERROR 006: Unable to read from file 'song.wav'.\n"},
    {"CompressInputUnreadableAfterTheFirstLook", 'c',
     [](MemoryPlatform& m) { m.readsLeft = 70000; }, -6,
     "\nERROR 006: Unable to read from file 'song.wav'.\n"},
    {"CompressInputUnreadableInTheSamples", 'c',
     [](MemoryPlatform& m) { m.readsLeft = 65536 + 100000; }, -6,
     "\nERROR 006: Unable to read from file 'song.wav'.\n"},
    {"CompressRenameFails", 'c', [](MemoryPlatform& m) { m.failRenames = true; }, -3,
     "\nERROR 003: Unable to rename temp file '" + maskedTemporary("song.zol") +
         "' to 'song.zol'.\n"},
    {"ExpandContainerUnreadable", 'e', [](MemoryPlatform& m) { m.failReads = true; }, -6,
     "\nERROR 006: Unable to read from file 'song.zol'.\n"},
    {"ExpandContainerUnreadableInThePayload", 'e', [](MemoryPlatform& m) { m.readsLeft = 40000; },
     -6, "\nERROR 006: Unable to read from file 'song.zol'.\n"},
    {"ExpandWritesFail", 'e', [](MemoryPlatform& m) { m.failWrites = true; }, -5, kWriteOutput},
    {"ExpandWritesFailInTheSamples", 'e', [](MemoryPlatform& m) { m.writesLeft = 70000; }, -5,
     kWriteOutput},
    {"ExpandDiskFull", 'e', [](MemoryPlatform& m) { m.diskRoom = 1000; }, -5, kOutputDiskFull},
    {"ExpandRenameFails", 'e', [](MemoryPlatform& m) { m.failRenames = true; }, -3,
     "\nERROR 003: Unable to rename temp file '" + maskedTemporary("out.wav") +
         "' to 'out.wav'.\n"},
};

std::vector<std::string> names(const MemoryPlatform& mem) {
    std::vector<std::string> n;
    for (const auto& [name, bytes] : mem.files) n.push_back(name);
    return n;
}

class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, EndsNumberedAndLosesNothing) {
    const FaultCase& c = GetParam();
    const MemoryPlatform::Bytes& zol = songContainer();
    ASSERT_FALSE(zol.empty());
    ScopedMemoryPlatform p;
    std::vector<std::string> args = {"zolu"};
    if (c.command == 'c') {
        p.mem.put("song.wav", song());
        p.mem.put("song.zol", toBytes(olderFile("song.zol")));
        args.insert(args.end(), {"c", "song.wav"});
    } else {
        p.mem.put("song.zol", zol);
        p.mem.put("out.wav", toBytes(kOld));
        args.insert(args.end(), {"e", "song.zol", "out.wav"});
    }
    c.fault(p.mem);
    EXPECT_EQ(runZolu(args), c.status) << p.mem.out;
    EXPECT_NE(masked(p.mem.out).find(c.message), std::string::npos) << p.mem.out;
    // Nobody is at a terminal: a full disk is not asked about, it is an error.
    EXPECT_EQ(p.mem.out.find("\n-> "), std::string::npos) << p.mem.out;
    EXPECT_TRUE(p.mem.temporaries.empty());
    if (c.command == 'c') {
        EXPECT_EQ(names(p.mem), (std::vector<std::string>{"song.wav", "song.zol"}));
        EXPECT_EQ(fromBytes(p.mem.get("song.zol")), olderFile("song.zol"));
        EXPECT_TRUE(p.mem.get("song.wav") == song());
    } else {
        EXPECT_EQ(names(p.mem), (std::vector<std::string>{"out.wav", "song.zol"}));
        EXPECT_EQ(fromBytes(p.mem.get("out.wav")), kOld);
        EXPECT_TRUE(p.mem.get("song.zol") == zol);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, Fault, ::testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// A write refused part-way ends the compression there, not after coding the rest of the
// file for nothing (each remaining word once asked the disk again and, with nobody to
// answer, printed the prompt again: hundreds of megabytes of it for a large file).
struct RefusalCase {
    const char* name;
    bool terminal;  // a terminal whose keys have run out: the prompt goes unanswered
    std::function<void(MemoryPlatform&)> fault;
    std::size_t prompts;
    std::string message;  // of the failure, on standard output
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

const RefusalCase kRefusals[] = {
    {"DiskFillsWithoutTerminal", false, [](MemoryPlatform& m) { m.diskRoom = 50000; }, 0,
     kContainerDiskFull},
    {"DiskFillsWithTheTerminalGone", true, [](MemoryPlatform& m) { m.diskRoom = 50000; }, 1,
     kContainerDiskFull},
    {"WritesFailPartWay", false, [](MemoryPlatform& m) { m.writesLeft = 50000; }, 0,
     kWriteContainer},
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, EndsTheCompressionAtTheFirstRefusedWrite) {
    const RefusalCase& c = GetParam();
    // About 4 MB of samples: the old coding to the end read all of it, twice over.
    const std::string wav = riff(fmtChunk(2, 44100, 16) + chunk("data", signalBytes(4000000, 3)));
    ScopedMemoryPlatform p;
    p.mem.put("song.wav", toBytes(wav));
    p.mem.put("song.zol", toBytes(olderFile("song.zol")));
    p.mem.terminal = c.terminal;
    c.fault(p.mem);
    // The reads are counted with the memory platform's budget, which only one thread may
    // use: the planners run, the check (a second reader) does not.
    const std::int64_t budget = std::int64_t{1} << 40;
    p.mem.readsLeft = budget;
    const CompressOptions options = compressOptions(settingsOf(4, false));
    EXPECT_EQ(exitStatusOf([&] { compressCommand("song.wav", nullptr, options); }), -5)
        << p.mem.out.substr(0, 2000);
    const std::int64_t read = budget - p.mem.readsLeft;
    EXPECT_LT(read, static_cast<std::int64_t>(wav.size() / 4)) << "bytes read from the source";
    std::size_t prompts = 0;
    for (std::size_t at = p.mem.out.find("\n-> "); at != std::string::npos;
         at = p.mem.out.find("\n-> ", at + 1)) {
        ++prompts;
    }
    EXPECT_EQ(prompts, c.prompts) << p.mem.out.substr(0, 2000);
    EXPECT_NE(masked(p.mem.out).find(c.message), std::string::npos) << p.mem.out.substr(0, 2000);
    EXPECT_EQ(names(p.mem), (std::vector<std::string>{"song.wav", "song.zol"}));
    // Without a terminal the full volume never takes its name; with one it does, before
    // the prompt for the next disk, and the older container gets it back.
    EXPECT_EQ(fromBytes(p.mem.get("song.zol")), olderFile("song.zol"));
    EXPECT_TRUE(p.mem.temporaries.empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& p) { return std::string(p.param.name); });

// A container spread over volumes whose check fails (a write path that turns a bit in
// the third volume): every volume named goes again and the older files under their names
// come back, and a volume the user took away meanwhile is named as the failed run's.
TEST(FaultVolumes, ContainerThatDoesNotGiveTheSongBackLeavesTheOlderFiles) {
    for (const bool takeAway : {false, true}) {
        SCOPED_TRACE(takeAway ? "volume 0 taken away" : "volumes in place");
        ScopedMemoryPlatform p;
        p.mem.put("song.wav", song());
        p.mem.put("song.zol", toBytes(olderFile("song.zol")));
        p.mem.put("song.q01", toBytes(kOld + " too"));
        p.mem.terminal = true;
        constexpr std::uint64_t kDisk = 30000;
        p.mem.diskRoom = kDisk;
        MemoryPlatform::Bytes shelved;
        p.mem.onKey = [&] {
            if (takeAway && shelved.empty()) {
                shelved = p.mem.get("song.zol");
                p.mem.remove("song.zol");
            }
            p.mem.diskRoom = kDisk;
        };
        std::set<const MemoryPlatform::Bytes*> volumes;
        p.mem.afterWrite = [&](MemoryPlatform::Bytes& file, std::size_t from, std::size_t) {
            volumes.insert(&file);
            if (volumes.size() == 3 && from == 0) file[0] ^= 0x10;
        };
        EXPECT_EQ(runZolu({"zolu", "c", "song.wav"}), -1) << p.mem.out;
        ASSERT_GE(volumes.size(), 3u) << "the container fits on fewer volumes";
        EXPECT_NE(p.mem.out.find("does not give it back"), std::string::npos) << p.mem.out;
        const std::string note =
            "nothing was kept.\n" +
            std::string(takeAway
                            ? "Volume song.zol was moved away before the run ended: it belongs "
                              "to no container.\n"
                            : "");
        EXPECT_TRUE(p.mem.out.ends_with(note)) << p.mem.out;
        EXPECT_EQ(names(p.mem), (std::vector<std::string>{"song.q01", "song.wav", "song.zol"}));
        EXPECT_EQ(fromBytes(p.mem.get("song.zol")), olderFile("song.zol"));
        EXPECT_EQ(fromBytes(p.mem.get("song.q01")), kOld + " too");
        EXPECT_EQ(shelved.empty(), !takeAway);
        EXPECT_TRUE(p.mem.temporaries.empty());
        EXPECT_TRUE(p.mem.asides.empty());
        EXPECT_TRUE(p.mem.unsettled.empty());
    }
}

// The real program on a file system that takes no file beyond a size limit: a write
// error part-way through, as the shell sees it (256 - 5), with the older file kept.
TEST(FaultReal, WriteErrorPartWayKeepsTheOlderFile) {
    TempDir dir;
    writeFile(dir / "song.wav", fromBytes(song()));
    writeFile(dir / "song.zol", olderFile("song.zol"));
    writeFile(dir / "out.wav", kOld);
    writeFile(dir / "good.zol", fromBytes(songContainer()));
    RunOptions limited{dir.path(), 50000};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{zoluBinary(), "c", "song.wav"},
          std::vector<std::string>{zoluBinary(), "e", "good.zol", "out.wav"}}) {
        SCOPED_TRACE(args[1]);
        RunResult r = runProgram(args, limited);
        EXPECT_EQ(r.status, 251) << r.out;
        EXPECT_NE(r.out.find("\nERROR 005: Unable to write to file '"), std::string::npos) << r.out;
        EXPECT_EQ(listDir(dir.path()),
                  (std::vector<std::string>{"good.zol", "out.wav", "song.wav", "song.zol"}));
        EXPECT_EQ(readFile(dir / "song.zol"), olderFile("song.zol"));
        EXPECT_EQ(readFile(dir / "out.wav"), kOld);
    }
}

}  // namespace
}  // namespace zolu::testing
