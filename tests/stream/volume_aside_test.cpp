// Older files under the names of a container's volumes, on the in-memory platform: set
// aside while the container is written, removed once it is closed, given their names back
// when the run is abandoned (no key, a signal), whatever the user did with the volumes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "stream/archive_stream.h"
#include "stream/error.h"
#include "support/test_support.h"
#include "volume_content.h"

namespace zolu {
namespace {

using testing::ScopedMemoryPlatform;
using namespace volume_testing;

// A directory that holds older files under the names of the first two volumes, on a disk
// that takes 48 bytes of a volume before the user is asked for room. 100 bytes make three
// volumes; `atPrompt` runs at each prompt (counted from 1) before its key is read.
struct OlderFiles {
    explicit OlderFiles(std::function<void(int)> atPrompt) {
        p.mem.put("SONG.zol", olderZol);
        p.mem.put("SONG.q01", olderQ01);
        p.mem.terminal = true;
        p.mem.diskRoom = 50;
        p.mem.onKey = [this, atPrompt = std::move(atPrompt)] {
            atPrompt(++prompts);
            p.mem.diskRoom = 50;
        };
    }
    // The files by name, temporary names masked.
    std::map<std::string, Bytes> files() const {
        std::map<std::string, Bytes> all;
        for (const auto& [name, bytes] : p.mem.files) all[testing::masked(name)] = *bytes;
        return all;
    }
    // The user takes `name` elsewhere (to make room, or to another disk).
    void takeAway(const std::string& name) {
        shelf[name] = p.mem.get(name);
        p.mem.remove(name);
    }

    ScopedMemoryPlatform p;
    const Bytes olderZol{9, 9, 9};
    const Bytes olderQ01{8, 8};
    const Content content{100, 0};
    int prompts = 0;
    std::map<std::string, Bytes> shelf;
};

TEST(VolumeOlderFiles, AreKeptAsideUntilTheContainerIsClosedAndThenRemoved) {
    OlderFiles dir([](int) {});
    ArchiveStream s;
    ASSERT_EQ(create(&s, "SONG.zol"), 0);
    Bytes run = runBytes(dir.content.runLength);
    ASSERT_EQ(writeBytes(&s, run.data(), static_cast<std::int64_t>(run.size())), 0);
    ASSERT_EQ(flush(&s), 0);
    // Two volumes have their names; both older files wait aside until the end.
    EXPECT_EQ(dir.prompts, 2);
    EXPECT_EQ(dir.p.mem.asides.size(), 2u);
    EXPECT_EQ(dir.p.mem.unsettled.size(), 2u);
    EXPECT_EQ(dir.files().count(".SONG.zol.zolu-######"), 1u);
    EXPECT_EQ(dir.files().count(".SONG.q01.zolu-######"), 1u);
    ASSERT_EQ(close(&s), 0);
    const Bytes all = expectedBytes(dir.content);
    const std::map<std::string, Bytes> volumes = {
        {"SONG.zol", Bytes(all.begin(), all.begin() + 48)},
        {"SONG.q01", Bytes(all.begin() + 48, all.begin() + 96)},
        {"SONG.q02", Bytes(all.begin() + 96, all.end())}};
    EXPECT_EQ(dir.files(), volumes);
    EXPECT_TRUE(dir.p.mem.asides.empty());
    EXPECT_TRUE(dir.p.mem.unsettled.empty());
    EXPECT_TRUE(abandon(&s).movedVolumes.empty()) << "a closed container has nothing to undo";
    EXPECT_EQ(dir.files(), volumes);
}

// What the user does at the first prompt, how the run ends at the second, and what it
// leaves: the older files back under their names unless another file took one.
struct AbandonCase {
    const char* name;
    bool takeAway;  // at the first prompt volume 0 is taken elsewhere to make room
    bool replace;   // ... and another file is put under its name
    bool signal;    // a signal ends the process at the second prompt; else no key comes
    bool olderZolBack;
};

void PrintTo(const AbandonCase& c, std::ostream* os) {
    *os << c.name;
}

const AbandonCase kAbandonCases[] = {
    {"no_key", false, false, false, true},
    {"signal", false, false, true, true},
    {"volume_taken_away_then_no_key", true, false, false, true},
    {"volume_taken_away_then_signal", true, false, true, true},
    {"name_taken_by_another_file_then_no_key", true, true, false, false},
    {"name_taken_by_another_file_then_signal", true, true, true, false},
};

class VolumeAbandon : public ::testing::TestWithParam<AbandonCase> {};

TEST_P(VolumeAbandon, RemovesTheVolumesStillInPlaceAndGivesTheOlderFilesTheirNames) {
    const AbandonCase& c = GetParam();
    const Bytes other{7};
    std::map<std::string, Bytes> atSignal;
    OlderFiles dir([&](int prompt) {
        if (prompt == 1 && c.takeAway) dir.takeAway("SONG.zol");
        if (prompt == 1 && c.replace) dir.p.mem.put("SONG.zol", other);
        if (prompt == 2 && c.signal) {
            dir.p.mem.endBySignal();
            atSignal = dir.files();
            throw ProcessExit{130};
        }
        if (prompt == 2) dir.p.mem.keys = {-1};
    });
    Leftovers left;
    {
        ArchiveStream s;
        if (c.signal) {
            EXPECT_THROW(writeContent(&s, "SONG.zol", dir.content), ProcessExit);
        } else {
            EXPECT_EQ(writeContent(&s, "SONG.zol", dir.content), kErrWrite);
        }
        left = abandon(&s);
        EXPECT_EQ(dir.prompts, 2);
    }
    std::map<std::string, Bytes> wanted = {{"SONG.zol", dir.olderZol}, {"SONG.q01", dir.olderQ01}};
    if (!c.olderZolBack) {
        wanted["SONG.zol"] = other;
        wanted[".SONG.zol.zolu-######"] = dir.olderZol;
    }
    EXPECT_EQ(c.signal ? atSignal : dir.files(), wanted);
    if (c.takeAway) {
        EXPECT_EQ(dir.shelf.at("SONG.zol"), runBytes(48));
    }
    if (!c.signal) {
        EXPECT_EQ(left.movedVolumes,
                  c.takeAway ? std::vector<std::string>{"SONG.zol"} : std::vector<std::string>{});
        ASSERT_EQ(left.keptAside.size(), c.olderZolBack ? 0u : 1u);
        if (!c.olderZolBack) {
            EXPECT_EQ(left.keptAside[0].first, "SONG.zol");
            EXPECT_EQ(testing::masked(left.keptAside[0].second), ".SONG.zol.zolu-######");
        }
    }
    EXPECT_TRUE(dir.p.mem.temporaries.empty());
    EXPECT_TRUE(dir.p.mem.asides.empty());
    EXPECT_TRUE(dir.p.mem.unsettled.empty());
}

INSTANTIATE_TEST_SUITE_P(Stream, VolumeAbandon, ::testing::ValuesIn(kAbandonCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zolu
