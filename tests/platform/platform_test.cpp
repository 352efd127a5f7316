// The platform seam: the same file behaviour from the real and the in-memory
// implementation, which the stream and the driver rely on for safe temporary files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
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

TEST(MemoryFiles, TemporariesAreKeptUntilRenamedOrRemoved) {
    MemoryPlatform mem;
    ASSERT_TRUE(mem.createTemporary("a"));
    ASSERT_TRUE(mem.createTemporary("b"));
    ASSERT_TRUE(mem.createNew("plain"));
    EXPECT_FALSE(mem.createTemporary("plain"));
    EXPECT_EQ(mem.temporaries, (std::set<std::string>{"a", "b"}));
    EXPECT_TRUE(mem.rename("a", "done"));
    EXPECT_TRUE(mem.remove("b"));
    EXPECT_TRUE(mem.temporaries.empty());
}

TEST(MemoryFiles, ExitBecomesAnException) {
    MemoryPlatform mem;
    EXPECT_EQ(exitStatusOf([&] { mem.exitProcess(-7); }), -7);
}

// The ending signals on the real platform, each in a child process of its own: what the
// handler removes, what it leaves alone, how the process ends.
class EndingSignals : public ::testing::Test {
  protected:
    // Runs `body` in a child that starts with the ending signals at their default actions
    // and unblocked. When `signal` is not 0 the child is sent it (from here, as from
    // another process) once `body` has run; the child then waits for it. Returns the raw
    // wait status.
    int inChild(const std::function<void()>& body, int signal) {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("no pipe");
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            ::close(ready[0]);
            for (int sig : kEndingSignals) ::signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            body();
            if (signal == 0) ::_exit(0);
            if (::write(ready[1], "!", 1) != 1) ::_exit(98);
            for (int i = 0; i < 1000; ++i) ::usleep(10000);
            ::_exit(99);  // the signal did not end the process
        }
        ::close(ready[1]);
        char go = 0;
        const bool told = ::read(ready[0], &go, 1) == 1;
        ::close(ready[0]);
        if (told) ::kill(pid, signal);
        return waitStatus(pid);
    }

    TempDir dir;
};

TEST_F(EndingSignals, RemoveOnlyTheTemporaryFilesLeftAndEndTheProcessBySignal) {
    for (int sig : kEndingSignals) {
        SCOPED_TRACE(::strsignal(sig));
        TempDir files;
        const int status = inChild(
            [&] {
                catchEndingSignals();
                auto p = makePosixPlatform();
                // Kept open: the handler must not wait for the file to be closed.
                auto left = p->createTemporary(files / "left.tmp");
                // A temporary file that took its final name, another that was removed,
                // and files of their old names that somebody else made since.
                p->createTemporary(files / "renamed.tmp");
                p->rename(files / "renamed.tmp", files / "final");
                p->createTemporary(files / "removed.tmp");
                p->remove(files / "removed.tmp");
                p->createNew(files / "renamed.tmp");
                p->createNew(files / "removed.tmp");
                p->createNew(files / "plain");
                if (!left) ::_exit(97);
                static_cast<void>(left.release());  // the child never returns to free it
            },
            sig);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(listDir(files.path()),
                  (std::vector<std::string>{"final", "plain", "removed.tmp", "renamed.tmp"}));
    }
}

// A run that named files before it knew it would succeed, each over an older file it moved
// aside: the handler removes those still in place, puts the older files back where their
// names are free, and names on standard output what it cannot undo.
TEST_F(EndingSignals, RemoveTheUnsettledFilesStillInPlaceAndPutTheOlderFilesBack) {
    const auto put = [](const std::string& path, const std::string& bytes) {
        writeFile(path, bytes);
    };
    const std::string notes = dir / "notes";
    const int status = inChild(
        [&] {
            const int out = ::open(notes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(96);
            catchEndingSignals();
            auto p = makePosixPlatform();
            // Each of a, b and c: an older file moved aside, then a new one under its name.
            for (const char* n : {"a", "b", "c"}) {
                const std::string name = dir / n;
                put(name, std::string("older ") + n);
                if (!p->moveAside(name, dir / (std::string(".") + n + ".aside"))) ::_exit(95);
                if (!p->createTemporary(name + ".tmp")) ::_exit(94);
                put(name + ".tmp", std::string("new ") + n);
                if (!p->renameUnsettled(name + ".tmp", name)) ::_exit(93);
            }
            // b is taken elsewhere; c is replaced by another file (a file system may give
            // it the inode c had, but not its time); d is new, and settled.
            if (::rename((dir / "b").c_str(), (dir / "b.away").c_str()) != 0) ::_exit(92);
            ::unlink((dir / "c").c_str());
            ::usleep(10000);
            put(dir / "c", "another c");
            static_cast<void>(p->createTemporary(dir / "d.tmp"));
            if (!p->renameUnsettled(dir / "d.tmp", dir / "d")) ::_exit(91);
            p->settle(dir / "d");
            // A file set aside that the run removed itself, and one that took its name since.
            put(dir / "e", "older e");
            p->moveAside(dir / "e", dir / ".e.aside");
            p->remove(dir / ".e.aside");
            put(dir / ".e.aside", "somebody else's");
        },
        SIGTERM);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{".c.aside", ".e.aside", "a", "b",
                                                             "b.away", "c", "d", "notes"}));
    EXPECT_EQ(readFile(dir / "a"), "older a");
    EXPECT_EQ(readFile(dir / "b"), "older b");
    EXPECT_EQ(readFile(dir / "b.away"), "new b");
    EXPECT_EQ(readFile(dir / "c"), "another c");
    EXPECT_EQ(readFile(dir / ".c.aside"), "older c");
    EXPECT_EQ(readFile(dir / ".e.aside"), "somebody else's");
    const std::string said = readFile(notes);
    EXPECT_NE(said.find("Volume " + dir / "b" +
                        " was moved away before the run ended: it belongs to no container.\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Volume " + dir / "c" + " was moved away"), std::string::npos) << said;
    EXPECT_NE(said.find("The older file " + dir / "c" + " is kept as " + dir / ".c.aside" + ".\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find(dir / "a"), std::string::npos) << said;
    EXPECT_EQ(said.find(dir / "d"), std::string::npos) << said;
}

TEST_F(EndingSignals, OneIgnoredFromTheStartStaysIgnored) {
    const int status = inChild(
        [&] {
            ::signal(SIGHUP, SIG_IGN);  // as nohup starts a program
            catchEndingSignals();
            static_cast<void>(makePosixPlatform()->createTemporary(dir / "kept.tmp").release());
            ::raise(SIGHUP);
            ::_exit(0);
        },
        0);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fileExists(dir / "kept.tmp"));
}

// The system raises SIGXFSZ on a write beyond the file size limit (ulimit -f), whose
// default ends the process. Caught, it leaves the refusal to the write, as a full disk.
TEST_F(EndingSignals, FileSizeLimitRefusesTheWriteInsteadOfEndingTheProcess) {
    const int status = inChild(
        [&] {
            catchEndingSignals();
            rlimit limit{100, 100};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            auto f = makePosixPlatform()->createTemporary(dir / "big.tmp");
            const char bytes[200] = {};
            const bool shortWrites = f && f->write(bytes, 200) == 100 && f->write(bytes, 1) == 0;
            ::_exit(shortWrites ? 0 : 1);
        },
        0);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(dir / "big.tmp").size(), 100u);
}

TEST(QuietThreads, StartWithTheEndingSignalsBlockedAndLeaveTheCallerAsItWas) {
    sigset_t before, inThread, after;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &before);
    std::thread t = startQuietThread([&] { ::pthread_sigmask(SIG_BLOCK, nullptr, &inThread); });
    t.join();
    ::pthread_sigmask(SIG_BLOCK, nullptr, &after);
    for (int sig : kEndingSignals) {
        EXPECT_EQ(sigismember(&inThread, sig), 1) << ::strsignal(sig);
        EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << ::strsignal(sig);
    }
}

}  // namespace
}  // namespace zolu::testing
