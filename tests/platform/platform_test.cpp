// The platform seam: the same file behaviour from the real and the in-memory
// implementation, which the stream and the driver rely on for safe temporary files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "platform/memory_platform.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

struct Flavour {
    const char* name;
    std::function<std::unique_ptr<Platform>()> make;
    bool realFiles;
};

class Files : public ::testing::TestWithParam<Flavour> {
  protected:
    void SetUp() override { platform_ = GetParam().make(); }
    // A name in the scratch directory (real files) or a bare name (memory).
    std::string name(const std::string& n) { return GetParam().realFiles ? dir / n : n; }
    bool write(const std::string& n, const std::string& bytes) {
        auto f = platform_->createNew(name(n));
        if (!f) return false;
        return f->write(bytes.data(), bytes.size()) == static_cast<std::int64_t>(bytes.size()) &&
               f->sync();
    }
    std::string read(const std::string& n) {
        auto f = platform_->openRead(name(n));
        if (!f) return "<missing>";
        std::string bytes(static_cast<std::size_t>(f->length()), '\0');
        EXPECT_EQ(f->read(bytes.data(), bytes.size()), static_cast<std::int64_t>(bytes.size()));
        char extra;
        EXPECT_EQ(f->read(&extra, 1), 0) << "end of file reads nothing";
        return bytes;
    }

    TempDir dir;
    std::unique_ptr<Platform> platform_;
};

TEST_P(Files, CreateIsExclusiveAndNeverTruncates) {
    ASSERT_TRUE(write("a", "first"));
    EXPECT_FALSE(platform_->createNew(name("a")));
    EXPECT_TRUE(platform_->exists(name("a")));
    EXPECT_EQ(read("a"), "first");
}

TEST_P(Files, RenameReplacesAndRemoveDeletes) {
    ASSERT_TRUE(write("a", "new"));
    ASSERT_TRUE(write("b", "old contents"));
    EXPECT_TRUE(platform_->rename(name("a"), name("b")));
    EXPECT_FALSE(platform_->exists(name("a")));
    EXPECT_EQ(read("b"), "new");
    EXPECT_FALSE(platform_->rename(name("a"), name("c")));
    EXPECT_TRUE(platform_->remove(name("b")));
    EXPECT_FALSE(platform_->exists(name("b")));
    EXPECT_FALSE(platform_->remove(name("b")));
    EXPECT_FALSE(platform_->openRead(name("b")));
}

TEST_P(Files, PositionAndLengthFollowTheBytes) {
    auto f = platform_->createNew(name("a"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->write("abcdef", 6), 6);
    EXPECT_EQ(f->position(), 6);
    EXPECT_EQ(f->length(), 6);
    f.reset();
    auto r = platform_->openRead(name("a"));
    char two[2];
    EXPECT_EQ(r->read(two, 2), 2);
    EXPECT_EQ(r->position(), 2);
    EXPECT_EQ(r->length(), 6);
}

TEST_P(Files, FreeSpaceIsKnownWhereFilesLive) {
    std::uint64_t bytes = 0;
    EXPECT_TRUE(platform_->freeSpace(GetParam().realFiles ? dir.path() : ".", &bytes));
    EXPECT_GT(bytes, 0u);
}

TEST_P(Files, LookUpTellsFilesApartAndFollowsRenames) {
    ASSERT_TRUE(write("a", "1"));
    ASSERT_TRUE(write("b", "2"));
    FileFacts a, b, renamed;
    ASSERT_TRUE(platform_->lookUp(name("a"), &a));
    ASSERT_TRUE(platform_->lookUp(name("b"), &b));
    EXPECT_FALSE(a.directory);
    EXPECT_FALSE(a.device == b.device && a.inode == b.inode);
    ASSERT_TRUE(platform_->rename(name("a"), name("c")));
    ASSERT_TRUE(platform_->lookUp(name("c"), &renamed));
    EXPECT_TRUE(renamed.device == a.device && renamed.inode == a.inode);
    EXPECT_FALSE(platform_->lookUp(name("a"), &a));
}

TEST_P(Files, ModificationTimeIsSetAndTravelsWithTheFile) {
    ASSERT_TRUE(write("a", "1"));
    const FileTime t{981173106, 123456789};
    ASSERT_TRUE(platform_->setModified(name("a"), t));
    ASSERT_TRUE(platform_->rename(name("a"), name("b")));
    FileFacts b;
    ASSERT_TRUE(platform_->lookUp(name("b"), &b));
    EXPECT_EQ(b.modified, t);
    EXPECT_FALSE(platform_->setModified(name("missing"), t));
}

TEST_P(Files, NamesBeyondTheLimitsDoNotFit) {
    EXPECT_TRUE(platform_->nameFits(name("song.zol")));
    EXPECT_TRUE(platform_->nameFits(name(std::string(255, 'n'))));
    EXPECT_FALSE(platform_->nameFits(name(std::string(256, 'n'))));
    std::string deep;
    while (deep.size() < 4096) deep += "d/";
    EXPECT_FALSE(platform_->nameFits(deep + "x")) << "the whole name is too long";
}

INSTANTIATE_TEST_SUITE_P(
    Platform, Files,
    ::testing::Values(Flavour{"Posix", [] { return makePosixPlatform(); }, true},
                      Flavour{"Memory", [] { return std::make_unique<MemoryPlatform>(); }, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PosixFiles, CreateDoesNotFollowALink) {
    TempDir dir;
    auto p = makePosixPlatform();
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    EXPECT_FALSE(p->createNew(dir / "link"));
    EXPECT_TRUE(p->exists(dir / "link")) << "a dangling link still holds the name";
    EXPECT_FALSE(fileExists(dir / "target"));
}

TEST(PosixFiles, LookUpFollowsLinksToTheFile) {
    TempDir dir;
    auto p = makePosixPlatform();
    writeFile(dir / "a", "x");
    ASSERT_EQ(::link((dir / "a").c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(::symlink("a", (dir / "soft").c_str()), 0);
    ASSERT_EQ(::symlink("gone", (dir / "dangling").c_str()), 0);
    FileFacts a, hard, soft, d;
    ASSERT_TRUE(p->lookUp(dir / "a", &a));
    ASSERT_TRUE(p->lookUp(dir / "hard", &hard));
    ASSERT_TRUE(p->lookUp(dir / "soft", &soft));
    EXPECT_TRUE(hard.device == a.device && hard.inode == a.inode);
    EXPECT_TRUE(soft.device == a.device && soft.inode == a.inode);
    EXPECT_FALSE(p->lookUp(dir / "dangling", &d));
    ASSERT_TRUE(p->lookUp(dir.path(), &d));
    EXPECT_TRUE(d.directory);
}

TEST(PosixFiles, DirectoriesAndMissingPlacesAreRefused) {
    TempDir dir;
    auto p = makePosixPlatform();
    EXPECT_FALSE(p->openRead(dir.path()));
    EXPECT_FALSE(p->createNew(dir / "no/such/dir/file"));
    std::uint64_t bytes = 0;
    EXPECT_FALSE(p->freeSpace(dir / "no/such/dir", &bytes));
}

TEST(MemoryFiles, FullDiskGivesShortWrites) {
    MemoryPlatform mem;
    mem.diskRoom = 5;
    auto f = mem.createNew("a");
    EXPECT_EQ(f->write("abcdefgh", 8), 5);
    EXPECT_EQ(f->write("x", 1), 0);
    EXPECT_EQ(mem.get("a"), toBytes("abcde"));
    f.reset();
    EXPECT_TRUE(mem.remove("a"));
    EXPECT_EQ(mem.diskRoom, 5u) << "removing a file frees its room";
}

TEST(MemoryFiles, FaultsStrikeAfterTheirBudget) {
    MemoryPlatform mem;
    mem.put("in", toBytes("abcdefgh"));
    mem.readsLeft = 5;
    auto r = mem.openRead("in");
    char buf[8];
    EXPECT_EQ(r->read(buf, 3), 3);
    EXPECT_EQ(r->read(buf, 8), 2) << "the rest of the budget, short";
    EXPECT_EQ(r->read(buf, 8), -1) << "then every read fails";

    mem.writesLeft = 4;
    auto w = mem.createNew("out");
    EXPECT_TRUE(w->sync());
    EXPECT_EQ(w->write("abcdef", 6), 4);
    EXPECT_EQ(w->write("x", 1), -1);
    EXPECT_FALSE(w->sync()) << "a disk that fails writes fails to sync too";
    EXPECT_EQ(mem.get("out"), toBytes("abcd"));

    mem.failRenames = true;
    EXPECT_FALSE(mem.rename("out", "in"));
    EXPECT_EQ(mem.get("in"), toBytes("abcdefgh"));
    EXPECT_TRUE(mem.exists("out"));
}

TEST(MemoryFiles, ExitBecomesAnException) {
    MemoryPlatform mem;
    EXPECT_EQ(exitStatusOf([&] { mem.exitProcess(-7); }), -7);
}

}  // namespace
}  // namespace zolu::testing
