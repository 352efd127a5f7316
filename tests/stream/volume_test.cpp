// Volumes of the archive stream on the in-memory platform: free space chosen by the
// test, disks that fill up and are swapped at a key press, volumes that go missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "stream/archive_stream.h"
#include "stream/error.h"
#include "support/test_support.h"
#include "volume_content.h"

namespace zolu {
namespace {

using testing::ScopedMemoryPlatform;
using namespace volume_testing;

const std::string kInsertNextDisk = "-> Insert next disk and press a key.\n";
const std::string kDiskStillFull =
    "-> Disk doesn't have enough free space. Insert next disk and press a key.\n";
const std::string kStartingNextVolume = "-> Starting next volume.\n";

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// Reads `c` back from `name` and checks every byte and bit.
void expectReadsBack(const std::string& name, const Content& c) {
    ArchiveStream s;
    ASSERT_EQ(open(&s, name), 0);
    Bytes run(c.runLength);
    ASSERT_EQ(readBytes(&s, run.data(), static_cast<std::int64_t>(run.size())), 0);
    EXPECT_EQ(run, runBytes(c.runLength));
    for (std::size_t i = 0; i < c.words; ++i) {
        std::uint32_t w = 0;
        for (int bit = 0; bit < 32; ++bit) w = (w << 1) | static_cast<std::uint32_t>(readBit(&s));
        ASSERT_EQ(s.status, 0) << "word " << i;
        ASSERT_EQ(w, wordAt(i)) << "word " << i;
    }
    EXPECT_EQ(atContainerEnd(&s), 1) << "the container goes on after its last word";
    EXPECT_EQ(close(&s), 0);
}

// A drive whose medium the user swaps at every key press: the volumes finished so far
// go to the shelf and an empty medium of `capacity` bytes takes their place.
struct SwappableDisk {
    SwappableDisk(MemoryPlatform& m, std::uint64_t cap) : mem(m), capacity(cap) {
        mem.diskRoom = capacity;
        mem.terminal = true;
        mem.onKey = [this] { takeOut(); };
    }
    void takeOut() {
        for (auto& [name, bytes] : mem.files) shelf[name] = *bytes;
        mem.files.clear();
        mem.diskRoom = capacity;
    }
    // Puts every volume ever written back in place, as copying them into one
    // directory does.
    void gatherAll() {
        takeOut();
        for (auto& [name, bytes] : shelf) mem.put(name, bytes);
    }
    std::map<std::string, std::size_t> shelfSizes() const {
        std::map<std::string, std::size_t> sizes;
        for (const auto& [name, bytes] : shelf) sizes[name] = bytes.size();
        return sizes;
    }
    Bytes joined(const std::vector<std::string>& order) const {
        Bytes all;
        for (const auto& name : order) {
            const Bytes& b = shelf.at(name);
            all.insert(all.end(), b.begin(), b.end());
        }
        return all;
    }

    MemoryPlatform& mem;
    std::uint64_t capacity;
    std::map<std::string, Bytes> shelf;
};

struct SplitCase {
    const char* name;
    Content content;
    std::uint64_t capacity;  // bytes per medium; a volume takes it with the low 4 bits cleared
    std::vector<std::pair<std::string, std::size_t>> volumes;  // in reading order
};

const SplitCase kSplitCases[] = {
    {"fits_on_one_disk", {20, 4}, 1000, {{"SONG.zol", 36}}},
    {"byte_run_split", {60, 2}, 50, {{"SONG.zol", 48}, {"SONG.q01", 20}}},
    // Words start at byte 38; the one at 46 is cut after two bytes.
    {"word_split", {38, 4}, 50, {{"SONG.zol", 48}, {"SONG.q01", 6}}},
    // The word at 44 ends exactly at the end of the volume; the next comes whole.
    {"word_ends_at_volume_end", {36, 4}, 50, {{"SONG.zol", 48}, {"SONG.q01", 4}}},
    // Changes while the full buffer goes out, one in the run and one among the words.
    {"changes_in_the_middle",
     {40000, 10000},
     30010,
     {{"SONG.zol", 30000}, {"SONG.q01", 30000}, {"SONG.q02", 20000}}},
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class VolumeSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(VolumeSplit, FullDisksBecomeNumberedVolumesThatReadBackJoined) {
    const SplitCase& c = GetParam();
    ScopedMemoryPlatform p;
    SwappableDisk disk(p.mem, c.capacity);
    {
        ArchiveStream s;
        ASSERT_EQ(writeContent(&s, "SONG.zol", c.content), 0) << formatError(-5);
        EXPECT_EQ(s.codedBytes, static_cast<std::int64_t>(4 * c.content.words));
    }
    int changes = static_cast<int>(c.volumes.size()) - 1;
    EXPECT_EQ(p.mem.out, repeated(kInsertNextDisk + kStartingNextVolume, changes));

    disk.gatherAll();
    std::map<std::string, std::size_t> wanted;
    std::vector<std::string> order;
    for (const auto& [name, size] : c.volumes) {
        wanted[name] = size;
        order.push_back(name);
    }
    // Nothing else, in particular no temporary file, is left on any medium.
    EXPECT_EQ(disk.shelfSizes(), wanted);
    EXPECT_EQ(disk.joined(order), expectedBytes(c.content));

    p.mem.out.clear();
    expectReadsBack("SONG.zol", c.content);
    EXPECT_EQ(p.mem.out, repeated(kStartingNextVolume, changes));
}

INSTANTIATE_TEST_SUITE_P(Stream, VolumeSplit, ::testing::ValuesIn(kSplitCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Whether the container ends after a word, read from its volume file or streaming: the
// end must be told without asking for a later volume, and a byte looked at to tell it
// is still there for the next read.
TEST(ContainerEnd, IsToldAfterTheLastByteOnlyAndWithoutAskingForAVolume) {
    for (bool streaming : {false, true}) {
        for (std::size_t extra : {0, 1, 5}) {
            SCOPED_TRACE(std::string(streaming ? "streaming" : "volume file") + ", extra " +
                         std::to_string(extra));
            ScopedMemoryPlatform p;
            Bytes bytes = expectedBytes({6, 3});
            for (std::size_t i = 0; i < extra; ++i)
                bytes.push_back(static_cast<std::uint8_t>(0xA0 + i));
            p.mem.put("c.zol", bytes);
            ArchiveStream s;
            ASSERT_EQ(
                streaming ? openStreaming(&s, p.mem.openRead("c.zol"), "c.zol") : open(&s, "c.zol"),
                0);
            Bytes run(6);
            ASSERT_EQ(readBytes(&s, run.data(), 6), 0);
            for (std::size_t word = 0; word < 3; ++word) {
                EXPECT_EQ(atContainerEnd(&s), 0) << "before word " << word;
                for (int bit = 0; bit < 32; ++bit) readBit(&s);
            }
            ASSERT_EQ(s.status, 0);
            EXPECT_EQ(atContainerEnd(&s), extra == 0 ? 1 : 0);
            if (extra > 0) {
                std::uint8_t first = 0;
                ASSERT_EQ(readBytes(&s, &first, 1), 0);
                EXPECT_EQ(first, 0xA0);
            }
            EXPECT_EQ(p.mem.out, "");
        }
    }
}

TEST(VolumeNames, NumberedNamesFollowTheLastDot) {
    struct Row {
        const char* base;
        std::int32_t n;
        const char* name;
    };
    const Row rows[] = {
        {"SONG.zol", 0, "SONG.zol"},         {"SONG.zol", 1, "SONG.q01"},
        {"SONG.zol", 7, "SONG.q07"},         {"SONG.zol", 99, "SONG.q99"},
        {"SONG.zol", 100, "SONG.100"},       {"SONG.zol", 1000, "SONG.1000"},
        {"MUSIC", 1, "MUSIC.q01"},           {"A.B/SONG", 1, "A.q01"},
        {"d/SONG.x.zol", 2, "d/SONG.x.q02"},
    };
    for (const Row& row : rows) {
        ArchiveStream s;
        s.baseName = row.base;
        EXPECT_EQ(volumeName(s, row.n), row.name) << row.base << " volume " << row.n;
    }
}

TEST(VolumeNames, VolumeHundredAndOnHaveThreeDigitsAndNoLetter) {
    ScopedMemoryPlatform p;
    // Every volume finds 32 bytes free, so 102 volumes hold 3250 bytes without a prompt.
    p.mem.freeSpaceFn = [](std::uint64_t* bytes) {
        *bytes = 32;
        return true;
    };
    const Content content{3250, 0};
    {
        ArchiveStream s;
        ASSERT_EQ(writeContent(&s, "SONG.zol", content), 0);
    }
    ASSERT_EQ(p.mem.files.size(), 102u);
    Bytes joined = p.mem.get("SONG.zol");
    for (int n = 1; n <= 101; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, n < 100 ? "SONG.q%02d" : "SONG.%03d", n);
        ASSERT_TRUE(p.mem.exists(name)) << name;
        Bytes b = p.mem.get(name);
        EXPECT_EQ(b.size(), n < 101 ? 32u : 18u) << name;
        joined.insert(joined.end(), b.begin(), b.end());
    }
    EXPECT_EQ(joined, expectedBytes(content));
    EXPECT_EQ(p.mem.out, repeated(kStartingNextVolume, 101));
    expectReadsBack("SONG.zol", content);
}

// The free space each query finds at create time, and what the user is told meanwhile.
struct CreateCase {
    const char* name;
    std::vector<std::uint64_t> answers;
    std::string out;
};

const CreateCase kCreateCases[] = {
    {"room_at_once", {1 << 20}, ""},
    // 31 bytes are 16 with the low four bits cleared: still too few for a volume.
    {"one_more_disk", {31, 32}, kInsertNextDisk},
    {"disks_stay_full", {0, 16, 31, 4096}, kInsertNextDisk + kDiskStillFull + kDiskStillFull},
};

void PrintTo(const CreateCase& c, std::ostream* os) {
    *os << c.name;
}

class VolumeCreate : public ::testing::TestWithParam<CreateCase> {};

TEST_P(VolumeCreate, PromptsUntilTheDiskHasRoom) {
    const CreateCase& c = GetParam();
    ScopedMemoryPlatform p;
    std::size_t queries = 0;
    p.mem.freeSpaceFn = [&](std::uint64_t* bytes) {
        *bytes = c.answers.at(std::min(queries, c.answers.size() - 1));
        ++queries;
        return true;
    };
    p.mem.terminal = true;
    p.mem.keys.assign(c.answers.size() - 1, ' ');
    ArchiveStream s;
    ASSERT_EQ(create(&s, "SONG.zol"), 0);
    EXPECT_EQ(p.mem.out, c.out);
    EXPECT_EQ(queries, c.answers.size());
    EXPECT_TRUE(p.mem.keys.empty());
    ASSERT_EQ(p.mem.temporaries.size(), 1u);
    EXPECT_EQ(p.mem.temporaries.begin()->rfind(".SONG.zol.zolu-", 0), 0u);
    EXPECT_EQ(p.mem.files.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stream, VolumeCreate, ::testing::ValuesIn(kCreateCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(VolumeCreate, FreeSpaceFailureNamesTheDirectoryOfTheTemporaryFile) {
    struct Row {
        const char* container;
        const char* message;
    };
    const Row rows[] = {
        {"SONG.zol", "ERROR 001: Unable to obtain free space info on drive ./."},
        {"music/SONG.zol", "ERROR 001: Unable to obtain free space info on drive music/."},
        {"/SONG.zol", "ERROR 001: Unable to obtain free space info on drive /."},
    };
    for (const Row& row : rows) {
        ScopedMemoryPlatform p;
        p.mem.freeSpaceFn = [](std::uint64_t*) { return false; };
        ArchiveStream s;
        EXPECT_EQ(create(&s, row.container), kErrFreeSpace);
        EXPECT_EQ(formatError(kErrFreeSpace), row.message);
        EXPECT_TRUE(p.mem.files.empty());
    }
}

// Who is there to answer a prompt: nobody, or a terminal whose keys have run out. A
// prompt is shown only on the terminal; without one the error comes unasked.
struct NoAnswerCase {
    const char* name;
    bool terminal;
};

// What the user is shown before the error: `prompt` on a terminal, nothing without one.
std::string shownBefore(const NoAnswerCase& c, const std::string& prompt) {
    return c.terminal ? prompt : std::string();
}

void PrintTo(const NoAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

const NoAnswerCase kNoAnswerCases[] = {{"no_terminal", false}, {"terminal_gone", true}};

class VolumeNoAnswer : public ::testing::TestWithParam<NoAnswerCase> {};

TEST_P(VolumeNoAnswer, FullDiskAtCreateFailsAtOnceNamingTheContainer) {
    ScopedMemoryPlatform p;
    p.mem.terminal = GetParam().terminal;
    p.mem.diskRoom = 16;
    ArchiveStream s;
    EXPECT_EQ(create(&s, "out/SONG.zol"), kErrWrite);
    EXPECT_EQ(formatError(kErrWrite), "ERROR 005: Unable to write to file 'out/SONG.zol'.");
    EXPECT_EQ(p.mem.out, shownBefore(GetParam(), kInsertNextDisk));
    EXPECT_EQ(p.mem.keyWaits, GetParam().terminal ? 1 : 0);
    EXPECT_TRUE(p.mem.files.empty());
}

TEST_P(VolumeNoAnswer, DiskFullWhileWritingRemovesOnlyTheOwnTemporaryFile) {
    ScopedMemoryPlatform p;
    p.mem.terminal = GetParam().terminal;
    const Bytes older{9, 9, 9};
    p.mem.put("out/SONG.zol", older);
    // Another run's temporary file sits beside the container; it is not ours to touch.
    const std::string other = temporaryName("out/SONG.zol", 1234);
    p.mem.put(other, {1, 2, 3});
    p.mem.diskRoom = 50;
    {
        ArchiveStream s;
        EXPECT_EQ(writeContent(&s, "out/SONG.zol", {100, 0}), kErrWrite);
        const std::string message = formatError(kErrWrite);
        EXPECT_EQ(message.rfind("ERROR 005: Unable to write to file 'out/.SONG.zol.zolu-", 0), 0u)
            << message;
        EXPECT_EQ(message.find(other), std::string::npos) << message;
        EXPECT_EQ(p.mem.out, shownBefore(GetParam(), kInsertNextDisk));
    }
    EXPECT_EQ(p.mem.get(other), (Bytes{1, 2, 3}));
    EXPECT_EQ(p.mem.files.size(), 2u);
    EXPECT_TRUE(p.mem.temporaries.empty());
    // With a terminal the full volume took its name before the prompt that then went
    // unanswered, and is gone again; without one nothing got a final name.
    EXPECT_EQ(p.mem.get("out/SONG.zol"), older);
    EXPECT_TRUE(p.mem.asides.empty());
    EXPECT_TRUE(p.mem.unsettled.empty());
}

// The coder makes its words whatever the disk says and looks at the stream only now and
// then: the first refusal must stand for all of them, not be tried (and asked about) again
// for every word still to come.
TEST_P(VolumeNoAnswer, DiskFullUnderTheBitsIsAskedOnceAndEveryLaterWordReportsIt) {
    ScopedMemoryPlatform p;
    p.mem.terminal = GetParam().terminal;
    p.mem.diskRoom = 50000;
    int queries = 0;
    p.mem.freeSpaceFn = [&](std::uint64_t* bytes) {
        ++queries;
        *bytes = p.mem.diskRoom;
        return true;
    };
    ArchiveStream s;
    ASSERT_EQ(create(&s, "SONG.zol"), 0);
    std::size_t failedAt = 0;
    for (std::size_t i = 0; i < 100000; ++i) {
        putWordBits(&s, wordAt(i));
        if (s.status < 0 && failedAt == 0) failedAt = i;
        if (failedAt != 0) {
            ASSERT_EQ(s.status, kErrWrite) << "word " << i;
        }
    }
    // Where the disk filled, give or take the buffer.
    EXPECT_GT(failedAt, 0u);
    EXPECT_LT(failedAt, (50000u + kStreamBufferSize) / 4);
    EXPECT_EQ(p.mem.out, shownBefore(GetParam(), kInsertNextDisk));
    EXPECT_LE(queries, 4);
    EXPECT_EQ(flush(&s), kErrWrite);
    EXPECT_EQ(close(&s), kErrWrite);
}

TEST_P(VolumeNoAnswer, MissingVolumeFailsAtOnceNamingIt) {
    ScopedMemoryPlatform p;
    p.mem.terminal = GetParam().terminal;
    p.mem.put("d/SONG.zol", {1, 2, 3, 4, 5});
    ArchiveStream s;
    ASSERT_EQ(open(&s, "d/SONG.zol"), 0);
    std::uint8_t dest[8];
    EXPECT_EQ(readBytes(&s, dest, sizeof dest), kErrOpen);
    EXPECT_EQ(formatError(kErrOpen), "ERROR 002: Unable to open file named 'd/SONG.q01'.");
    EXPECT_EQ(p.mem.out, shownBefore(GetParam(), "-> Insert volume 1 and press a key.\n"));
}

TEST_P(VolumeNoAnswer, BitsPastAMissingVolumeAskOnceAndCloseReportsIt) {
    ScopedMemoryPlatform p;
    p.mem.terminal = GetParam().terminal;
    p.mem.put("SONG.zol", {0x80, 0, 0, 0, 7, 7});  // one whole word and a cut one
    ArchiveStream s;
    ASSERT_EQ(open(&s, "SONG.zol"), 0);
    EXPECT_EQ(readBit(&s), 1);
    for (int i = 1; i < 32; ++i) readBit(&s);
    EXPECT_EQ(s.status, 0);
    // A decoder reads on for a while before it looks at the stream again.
    for (int i = 0; i < 3 * 32; ++i) readBit(&s);
    EXPECT_EQ(s.status, kErrOpen);
    EXPECT_EQ(p.mem.out, shownBefore(GetParam(), "-> Insert volume 1 and press a key.\n"));
    setErrorText(0, "something else");
    EXPECT_EQ(close(&s), kErrOpen);
    EXPECT_EQ(formatError(kErrOpen), "ERROR 002: Unable to open file named 'SONG.q01'.");
}

INSTANTIATE_TEST_SUITE_P(Stream, VolumeNoAnswer, ::testing::ValuesIn(kNoAnswerCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(VolumeRead, MissingVolumeIsAskedForAgainAfterEveryKeyUntilItExists) {
    ScopedMemoryPlatform p;
    const Content content{30, 12};
    {
        SwappableDisk disk(p.mem, 34);  // 32 bytes a volume: SONG.zol, SONG.q01, SONG.q02
        ArchiveStream s;
        ASSERT_EQ(writeContent(&s, "SONG.zol", content), 0);
        disk.gatherAll();
        p.mem.onKey = nullptr;
    }
    Bytes second = p.mem.get("SONG.q01");
    p.mem.files.erase("SONG.q01");
    int keys = 0;
    p.mem.onKey = [&] {
        if (++keys == 3) p.mem.put("SONG.q01", second);
    };
    p.mem.out.clear();
    expectReadsBack("SONG.zol", content);
    EXPECT_EQ(keys, 3);
    EXPECT_EQ(p.mem.out, repeated("-> Insert volume 1 and press a key.\n", 3) +
                             repeated(kStartingNextVolume, 2));
}

TEST(VolumeWrite, ShortWriteEndsTheVolumeWhereTheDiskFilled) {
    ScopedMemoryPlatform p;
    SwappableDisk disk(p.mem, 100);
    // The first answer overstates the room by 64 bytes, as a file system that keeps
    // blocks for itself does; the write then stops short of the measured limit.
    int queries = 0;
    p.mem.freeSpaceFn = [&](std::uint64_t* bytes) {
        *bytes = p.mem.diskRoom + (queries++ == 0 ? 64 : 0);
        return true;
    };
    const Content content{150, 10};
    {
        ArchiveStream s;
        ASSERT_EQ(writeContent(&s, "SONG.zol", content), 0) << formatError(-5);
    }
    EXPECT_EQ(p.mem.out, kInsertNextDisk + kStartingNextVolume);
    disk.gatherAll();
    using Sizes = std::map<std::string, std::size_t>;
    EXPECT_EQ(disk.shelfSizes(), (Sizes{{"SONG.zol", 100}, {"SONG.q01", 90}}));
    expectReadsBack("SONG.zol", content);
}

TEST(VolumeWrite, ShortWriteOnADiskThatStillHasRoomFailsWithoutNamingAnything) {
    ScopedMemoryPlatform p;
    p.mem.terminal = true;
    const Bytes older{9, 9, 9};
    p.mem.put("SONG.zol", older);
    // Free space looks plentiful, but this file may not grow beyond 100 bytes (a quota,
    // a file size limit): another volume would not help.
    p.mem.diskRoom = 100;
    p.mem.freeSpaceFn = [](std::uint64_t* bytes) {
        *bytes = 1 << 20;
        return true;
    };
    {
        ArchiveStream s;
        EXPECT_EQ(writeContent(&s, "SONG.zol", {300, 0}), kErrWrite);
        EXPECT_EQ(
            formatError(kErrWrite).rfind("ERROR 005: Unable to write to file '.SONG.zol.zolu-", 0),
            0u);
    }
    EXPECT_EQ(p.mem.get("SONG.zol"), older);
    EXPECT_EQ(p.mem.files.size(), 1u);
    EXPECT_EQ(p.mem.out, "");
}

TEST(VolumeWrite, RetryAfterAFailedChangeOpensTheSameVolumeNumber) {
    ScopedMemoryPlatform p;
    SwappableDisk disk(p.mem, 50);
    p.mem.terminal = false;  // the first change fails: nobody can swap the disk
    const Content content{60, 3};
    ArchiveStream s;
    ASSERT_EQ(create(&s, "SONG.zol"), 0);
    Bytes run = runBytes(content.runLength);
    ASSERT_EQ(writeBytes(&s, run.data(), static_cast<std::int64_t>(run.size())), 0);
    for (std::size_t i = 0; i < content.words; ++i) putWordBits(&s, wordAt(i));
    ASSERT_EQ(flush(&s), kErrWrite);

    p.mem.terminal = true;  // now somebody is there
    ASSERT_EQ(close(&s), 0);
    disk.gatherAll();
    using Sizes = std::map<std::string, std::size_t>;
    EXPECT_EQ(disk.shelfSizes(), (Sizes{{"SONG.zol", 48}, {"SONG.q01", 24}}));
    EXPECT_EQ(disk.joined({"SONG.zol", "SONG.q01"}), expectedBytes(content));
}

TEST(VolumeWrite, ContainerNamedLikeItsOwnVolumeIsNeverOverwritten) {
    ScopedMemoryPlatform p;
    p.mem.freeSpaceFn = [](std::uint64_t* bytes) {
        *bytes = 32;
        return true;
    };
    const Bytes older{9, 9, 9};
    p.mem.put("SONG.q01", older);
    {
        ArchiveStream s;
        EXPECT_EQ(writeContent(&s, "SONG.q01", {40, 0}), kErrDelete);
        EXPECT_EQ(formatError(kErrDelete), "ERROR 004: Unable to delete old file 'SONG.q01'.");
        // Volume 0 took the name, the older file moved aside, and nothing replaced volume 0.
        EXPECT_EQ(p.mem.get("SONG.q01"), Bytes(runBytes(32)));
        ASSERT_EQ(p.mem.asides.size(), 1u);
        EXPECT_EQ(p.mem.asides.begin()->second, "SONG.q01");
        EXPECT_EQ(p.mem.get(p.mem.asides.begin()->first), older);
    }
    // The failed run's volume 0 is gone and the older file is back.
    EXPECT_EQ(p.mem.get("SONG.q01"), older);
    EXPECT_EQ(p.mem.files.size(), 1u);

    // Reading such a container to its end does not take it for its own continuation.
    p.mem.put("SONG.q01", runBytes(32));
    ArchiveStream r;
    ASSERT_EQ(open(&r, "SONG.q01"), 0);
    std::uint8_t dest[40];
    EXPECT_EQ(readBytes(&r, dest, sizeof dest), kErrRead);
}

// Both the stream's volumes and the expanded WAV files are written into temporary files
// beside their final names, in directories that other runs and other users share.
TEST(TemporaryFiles, NamesTellWhatTheyAreForAndEndInRandomCharacters) {
    struct Row {
        const char* finalName;
        std::uint64_t random;
        const char* name;
    };
    const Row rows[] = {
        {"song.zol", 0, ".song.zol.zolu-AAAAAA"},
        {"d/song.q01", 1, "d/.song.q01.zolu-BAAAAA"},
        {"a.b/SONG", 61 + 62 * 26, "a.b/.SONG.zolu-9aAAAA"},
        {"/x.wav", ~std::uint64_t{0}, "/.x.wav.zolu-PiRKGB"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(temporaryName(row.finalName, row.random), row.name) << row.finalName;
    }
    // The longest file name a file system takes still has a temporary name it takes.
    const std::string longest(255, 'n');
    EXPECT_EQ(temporaryName("d/" + longest, 0), "d/." + longest.substr(0, 242) + ".zolu-AAAAAA");
}

TEST(TemporaryFiles, TakeAFreshRandomNameWhileTheNamesTriedAreHeld) {
    ScopedMemoryPlatform p;
    const std::vector<std::uint64_t> draws = {5, 5, 7};
    std::size_t drawn = 0;
    p.mem.randomFn = [&] { return draws.at(drawn++); };
    const std::string held = temporaryName("d/song.zol", 5);
    p.mem.put(held, {7});
    std::string name;
    std::unique_ptr<File> file = createTempFile("d/song.zol", &name);
    ASSERT_TRUE(file);
    EXPECT_EQ(name, temporaryName("d/song.zol", 7));
    EXPECT_EQ(drawn, 3u);
    EXPECT_EQ(file->write("ab", 2), 2);
    file.reset();
    EXPECT_EQ(p.mem.get(name), (Bytes{'a', 'b'}));
    EXPECT_EQ(p.mem.get(held), Bytes{7});
    EXPECT_EQ(p.mem.temporaries, std::set<std::string>{name}) << "a signal removes only our own";
}

TEST(TemporaryFiles, NamesOfTheOldSchemePlantedInTheDirectoryAreNoHindrance) {
    ScopedMemoryPlatform p;
    p.mem.put("d/~Temp.tmp", {7});
    for (int n = 1; n < 1000; ++n) p.mem.put("d/~Temp-" + std::to_string(n) + ".tmp", {7});
    std::string name;
    EXPECT_TRUE(createTempFile("d/song.zol", &name));
    EXPECT_EQ(name.rfind("d/.song.zol.zolu-", 0), 0u) << name;
    EXPECT_EQ(p.mem.files.size(), 1001u);
}

TEST(TemporaryFiles, GiveUpWhenEveryTryIsHeldOrTheDirectoryTakesNoFile) {
    struct Row {
        const char* name;
        bool held;          // the one name every draw gives is somebody else's
        std::size_t draws;  // random numbers taken before giving up
    };
    // Another try only helps against a name somebody holds, not against a directory that
    // takes no new file.
    const Row rows[] = {{"every_try_held", true, 100}, {"directory_refuses", false, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedMemoryPlatform p;
        std::size_t drawn = 0;
        p.mem.randomFn = [&] {
            ++drawn;
            return std::uint64_t{42};
        };
        if (row.held) p.mem.put(temporaryName("d/song.zol", 42), {7});
        p.mem.failCreates = !row.held;
        std::string name;
        EXPECT_FALSE(createTempFile("d/song.zol", &name));
        EXPECT_EQ(name, "");
        EXPECT_EQ(drawn, row.draws);
        EXPECT_EQ(p.mem.files.size(), row.held ? 1u : 0u);
        EXPECT_TRUE(p.mem.temporaries.empty());
    }
}

}  // namespace
}  // namespace zolu
