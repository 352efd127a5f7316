// Volumes of the archive stream on the in-memory platform: disks that fill up and are
// swapped at a key press, short writes, and the volumes joined again when read back,
// also past a volume that is missing for a while.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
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

}  // namespace
}  // namespace zolu
