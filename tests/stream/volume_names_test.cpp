// The names of the volumes and of the temporary files they are written into, on the
// in-memory platform: the numbered names the reader walks, and temporary names nobody can
// claim in advance or block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "stream/archive_stream.h"
#include "support/test_support.h"
#include "volume_content.h"

namespace zolu {
namespace {

using testing::ScopedMemoryPlatform;
using namespace volume_testing;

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
