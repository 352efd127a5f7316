// The CPUs a process can keep busy: its affinity mask, narrowed by the CPU quota of its
// control groups, wherever the system has mounted them.
#include "platform/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <map>
#include <string>
#include <thread>

namespace zolu::testing {
namespace {

// Tests how a CPU count is made from an affinity mask and control group quotas, in three steps:
// parsing the quota texts, the whole decision over made-up files, and the real mask of the running
// thread. In the second step FakeCpus serves a map of paths: the group list names the process's
// group, mountinfo tells where its hierarchy is mounted, and the two together lead to the quota
// files. A count of 0 means that no limit is known.
TEST(CpuQuota, ReadsTheFilesOfBothVersions) {
    struct Case {
        const char* text;
        unsigned cpus;
    };
    // The text is a quota and a period, and the count is their quotient rounded up: 150000 /
    // 100000 gives 2, and 1000 / 100000 gives 1, so a real quota never becomes 0. "max", a zero
    // period, a negative quota, a missing or third field and a number such as 2e5 all give 0. The
    // newline is optional.
    const Case cpuMax[] = {
        {"max 100000\n", 0},      {"200000 100000\n", 2},
        {"150000 100000\n", 2},  // rounded up
        {"1000 100000\n", 1},     {"200000 100000", 2},
        {"100000 0\n", 0},        {"-100000 100000\n", 0},
        {"200000\n", 0},          {"2e5 100000\n", 0},
        {"200000 100000 1\n", 0}, {"", 0},
    };
    for (const Case& c : cpuMax) EXPECT_EQ(cpusOfCpuMax(c.text), c.cpus) << c.text;
    struct Cfs {
        const char* quota;
        const char* period;
        unsigned cpus;
    };
    // Version 1 keeps the two numbers in separate files, with -1 for no limit. 250000 / 100000 is
    // 2.5 and gives 3.
    const Cfs cfs[] = {
        {"-1\n", "100000\n", 0}, {"250000\n", "100000\n", 3}, {"50000\n", "100000\n", 1},
        {"400000", "100000", 4}, {"abc\n", "100000\n", 0},    {"100000\n", "0\n", 0},
    };
    for (const Cfs& c : cfs) EXPECT_EQ(cpusOfCfs(c.quota, c.period), c.cpus) << c.quota;
}

// A system made of an affinity count and files.
class FakeCpus : public CpuSources {
  public:
    unsigned affinityCpus() override { return affinity; }
    std::optional<std::string> readText(const std::string& path) override {
        const auto f = files.find(path);
        // A path outside the map reads as a missing file, which differs from an empty one.
        if (f == files.end()) return std::nullopt;
        return f->second;
    }
    unsigned affinity = 0;
    std::map<std::string, std::string> files;
};

// mountinfo lines for a cgroup v2 file system and for a v1 one, each mounted at `point`
// with the group `root` there.
std::string v2Mount(const std::string& root, const std::string& point) {
    // The fourth field is the group shown at the mount point and has to be taken off the group's
    // own path: with root /c, group /c/d is found at /sys/fs/cgroup/d. The optional field shared:4
    // is absent from the v1 line, so the type must be found from the lone dash.
    return "30 25 0:26 " + root + " " + point +
           " rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
}
std::string v1Mount(const std::string& root, const std::string& point,
                    const std::string& controllers) {
    // The controllers stand in the last field, after "rw,". A space in `point` must be given as
    // \040, the way mountinfo writes it.
    return "37 36 0:33 " + root + " " + point + " rw,relatime - cgroup cgroup rw," + controllers +
           "\n";
}
// Lines to be passed over; the tmpfs one sits at the very directory that holds the v1 mounts.
const std::string kOtherMounts =
    "22 1 8:1 / / rw,relatime - ext4 /dev/vda rw\n"
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n";

TEST(UsableCpus, TheMaskNarrowedByEveryQuotaAbove) {
    const std::string v2 = kOtherMounts + v2Mount("/", "/sys/fs/cgroup");
    const std::string hybrid = kOtherMounts + v1Mount("/", "/sys/fs/cgroup/cpu", "cpu") +
                               v1Mount("/", "/sys/fs/cgroup/cpuacct", "cpuacct") +
                               v2Mount("/", "/sys/fs/cgroup/unified");
    // The memory line names another group, and cpuacct stands before cpu and begins with the same
    // letters. A loose match would read cpuacct's quota and give 1 where the case below expects 3.
    const std::string hybridGroups = "4:memory:/x\n2:cpuacct:/job\n1:cpu:/job\n0::/job\n";
    struct Case {
        const char* what;
        unsigned affinity;
        std::string groups, mountinfo;
        std::map<std::string, std::string> files;
        unsigned cpus;
    };
    // The answer is the least of the mask and the quotas from the group up to the mount point:
    // quotas of 5, 2 and 9 CPUs under a mask of 15 give 2. A mask of 0 is unknown and leaves the
    // quota alone to decide. An unreadable quota, or groups without a matching mount, leave the
    // mask as it is.
    const Case cases[] = {
        {"no control groups", 6, "", "", {}, 6},
        {"nothing known", 0, "", "", {}, 0},
        {"v2 without a limit",
         15,
         "0::/a/b\n",
         v2,
         {{"/sys/fs/cgroup/a/b/cpu.max", "max 100000\n"}},
         15},
        {"v2, the group's quota",
         15,
         "0::/a/b\n",
         v2,
         {{"/sys/fs/cgroup/a/b/cpu.max", "200000 100000\n"}},
         2},
        {"v2, a fraction rounds up",
         15,
         "0::/a/b\n",
         v2,
         {{"/sys/fs/cgroup/a/b/cpu.max", "250000 100000\n"}},
         3},
        {"v2, a parent's quota binds",
         15,
         "0::/a/b\n",
         v2,
         {{"/sys/fs/cgroup/a/b/cpu.max", "max 100000\n"},
          {"/sys/fs/cgroup/a/cpu.max", "300000 100000\n"}},
         3},
        {"v2, the least on the way up",
         15,
         "0::/a/b\n",
         v2,
         {{"/sys/fs/cgroup/a/b/cpu.max", "500000 100000\n"},
          {"/sys/fs/cgroup/a/cpu.max", "200000 100000\n"},
          {"/sys/fs/cgroup/cpu.max", "900000 100000\n"}},
         2},
        {"v2, a quota above the mask",
         2,
         "0::/a\n",
         v2,
         {{"/sys/fs/cgroup/a/cpu.max", "800000 100000\n"}},
         2},
        {"v2, a quota and no mask",
         0,
         "0::/a\n",
         v2,
         {{"/sys/fs/cgroup/a/cpu.max", "400000 100000\n"}},
         4},
        {"v2, an unreadable quota", 8, "0::/a\n", v2, {{"/sys/fs/cgroup/a/cpu.max", "lots\n"}}, 8},
        {"v2, groups but no mounts",
         8,
         "0::/a\n",
         kOtherMounts,
         {{"/sys/fs/cgroup/a/cpu.max", "100000 100000\n"}},
         8},
        // A container that sees its host's group names has its own group mounted as root.
        {"v2, a group outside the mount",
         15,
         "0::/../host/c\n",
         kOtherMounts + v2Mount("/c", "/sys/fs/cgroup"),
         {{"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
         1},
        {"v2, a group under the mount's root",
         15,
         "0::/c/d\n",
         kOtherMounts + v2Mount("/c", "/sys/fs/cgroup"),
         {{"/sys/fs/cgroup/d/cpu.max", "300000 100000\n"},
          {"/sys/fs/cgroup/c/d/cpu.max", "100000 100000\n"}},
         3},
        {"v1 beside v2, the cpu controller's quota",
         15,
         hybridGroups,
         hybrid,
         {{"/sys/fs/cgroup/cpu/job/cpu.cfs_quota_us", "300000\n"},
          {"/sys/fs/cgroup/cpu/job/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/cpuacct/job/cpu.cfs_quota_us", "100000\n"},
          {"/sys/fs/cgroup/cpuacct/job/cpu.cfs_period_us", "100000\n"}},
         3},
        {"v1 without a limit",
         15,
         hybridGroups,
         hybrid,
         {{"/sys/fs/cgroup/cpu/job/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu/job/cpu.cfs_period_us", "100000\n"}},
         15},
        {"v1, controllers mounted together",
         15,
         "3:cpu,cpuacct:/docker/f00\n",
         kOtherMounts + v1Mount("/docker/f00", "/sys/fs/cgroup/cpu,cpuacct", "cpu,cpuacct"),
         {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "150000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         2},
        {"v1, a mount point with a space",
         15,
         "1:cpu:/j\n",
         kOtherMounts + v1Mount("/", "/sys/fs/cgroup/my\\040cpu", "cpu"),
         {{"/sys/fs/cgroup/my cpu/j/cpu.cfs_quota_us", "100000\n"},
          {"/sys/fs/cgroup/my cpu/j/cpu.cfs_period_us", "100000\n"}},
         1},
    };
    for (const Case& c : cases) {
        FakeCpus fake;
        fake.affinity = c.affinity;
        fake.files = c.files;
        // An empty text in a case stands for a file that is not there, so it is not put in the
        // map.
        if (!c.groups.empty()) fake.files["/proc/self/cgroup"] = c.groups;
        if (!c.mountinfo.empty()) fake.files["/proc/self/mountinfo"] = c.mountinfo;
        EXPECT_EQ(usableCpus(fake), c.cpus) << c.what;
    }
}

// The system's sources read the calling thread's mask, which a child process inherits.
TEST(UsableCpus, TheSystemsMaskIsTheThreadsOwn) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const auto before = static_cast<unsigned>(CPU_COUNT(&all));
    const std::unique_ptr<CpuSources> system = makeSystemCpuSources();
    EXPECT_EQ(system->affinityCpus(), before);
    // CPU 0 may be outside the mask, so the first allowed one is searched for. A running thread
    // has at least one, which ends the search.
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // `system` was made before the mask was narrowed, so it has to read the mask at each call.
    // Both results are only stored here: the full mask is put back before they are judged, or
    // later tests could be left on one CPU.
    const unsigned narrowed = system->affinityCpus();
    const unsigned usable = usableCpus(*system);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(narrowed, 1u);
    EXPECT_EQ(usable, 1u);
    // The quota of the machine running this is unknown, so only the range from 1 to the full mask
    // can be expected.
    EXPECT_GE(usableCpus(*system), 1u);
    EXPECT_LE(usableCpus(*system), before);
}

}  // namespace
}  // namespace zolu::testing
