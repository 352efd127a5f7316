// The prompts of the volumes on the in-memory platform: a disk too full to start a volume
// on, asked about until it has room, and what happens when nobody answers (no terminal, or
// one whose keys have run out) while writing or reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

const std::string kDiskStillFull =
    "-> Disk doesn't have enough free space. Insert next disk and press a key.\n";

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
    EXPECT_EQ(formatError(kErrWrite),
              "ERROR 005: Unable to write to file 'out/SONG.zol'.\nThe disk is full.");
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
        // The container is named, not the temporary file that goes with it.
        EXPECT_EQ(formatError(kErrWrite),
                  "ERROR 005: Unable to write to file 'out/SONG.zol'.\nThe disk is full.");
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

}  // namespace
}  // namespace zolu
