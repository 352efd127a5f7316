#include "platform/cpus.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <vector>

namespace zolu {
namespace {

// The fields of `text` between runs of `separator`, empty ones left out.
std::vector<std::string_view> fields(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(separator, at), text.size());
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

bool contains(const std::vector<std::string_view>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A whole decimal number, the line end a file ends with allowed after it.
std::optional<std::int64_t> number(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::int64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// The CPUs that `quota` microseconds of every `period` keep busy, rounded up; 0 for no
// limit. A quota beyond any machine's CPUs is as good as none.
unsigned cpusOf(std::int64_t quota, std::int64_t period) {
    if (quota <= 0 || period <= 0) return 0;
    const std::int64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
    return static_cast<unsigned>(std::min<std::int64_t>(cpus, 1 << 20));
}

// mountinfo writes a space, a tab, a line end and a backslash in a path as \040, \011,
// \012 and \134.
std::string unescape(std::string_view path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const bool octal = path[i] == '\\' && i + 3 < path.size() && path[i + 1] >= '0' &&
                           path[i + 1] <= '3' && path[i + 2] >= '0' && path[i + 2] <= '7' &&
                           path[i + 3] >= '0' && path[i + 3] <= '7';
        if (octal) {
            out += static_cast<char>((path[i + 1] - '0') * 64 + (path[i + 2] - '0') * 8 +
                                     (path[i + 3] - '0'));
            i += 3;
        } else {
            out += path[i];
        }
    }
    return out;
}

// A control-group file system as mountinfo lists it.
struct GroupMount {
    std::string root;   // the group at its mount point, as /proc/self/cgroup names groups
    std::string point;  // where it is mounted
    bool v2 = false;
    std::vector<std::string_view> options;  // v1: the controllers among them
};

std::vector<GroupMount> groupMounts(std::string_view mountinfo) {
    std::vector<GroupMount> mounts;
    for (std::string_view line : fields(mountinfo, '\n')) {
        const std::vector<std::string_view> f = fields(line, ' ');
        // ID PARENT DEVICE ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS
        const auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
        if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
        const std::string_view type = dash[1];
        if (type != "cgroup" && type != "cgroup2") continue;
        mounts.push_back({unescape(f[3]), unescape(f[4]), type == "cgroup2", fields(dash[3], ',')});
    }
    return mounts;
}

// The CPUs the quota of the group at `dir` grants (0: none), from the files of v2 or v1.
unsigned groupCpus(CpuSources& sources, const std::string& dir, bool v2) {
    if (v2) {
        const std::optional<std::string> max = sources.readText(dir + "/cpu.max");
        return max ? cpusOfCpuMax(*max) : 0;
    }
    const std::optional<std::string> quota = sources.readText(dir + "/cpu.cfs_quota_us");
    const std::optional<std::string> period = sources.readText(dir + "/cpu.cfs_period_us");
    return quota && period ? cpusOfCfs(*quota, *period) : 0;
}

// The least CPUs a quota grants on the way from the process's group `path` up to the
// mount's root (0: none does). A group's quota binds every group below it. When the
// process's group lies outside what is mounted (a container that sees its host's names),
// the mount's root is the closest group there is to read.
unsigned quotaCpus(CpuSources& sources, const GroupMount& mount, std::string_view path) {
    std::string dir = mount.point;
    const std::string_view root = mount.root == "/" ? std::string_view() : mount.root;
    if (path.substr(0, root.size()) == root &&
        (path.size() == root.size() || path[root.size()] == '/')) {
        dir += path.substr(root.size());
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    unsigned least = 0;
    for (;;) {
        const unsigned cpus = groupCpus(sources, dir, mount.v2);
        if (cpus > 0 && (least == 0 || cpus < least)) least = cpus;
        if (dir.size() <= mount.point.size()) break;
        dir.erase(std::max(dir.rfind('/'), mount.point.size()));
    }
    return least;
}

class SystemCpuSources : public CpuSources {
  public:
    unsigned affinityCpus() override {
        // The mask grows until it holds every CPU the kernel knows of.
        for (std::size_t cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
            cpu_set_t* set = CPU_ALLOC(cpus);
            if (set == nullptr) return 0;
            const std::size_t size = CPU_ALLOC_SIZE(cpus);
            const int got = ::sched_getaffinity(0, size, set);
            const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
            const bool tooSmall = got != 0 && errno == EINVAL;
            CPU_FREE(set);
            if (!tooSmall) return static_cast<unsigned>(count);
        }
        return 0;
    }

    std::optional<std::string> readText(const std::string& path) override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        // These files say they are empty: they are read until the end.
        std::string text;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ::close(fd);
                return std::nullopt;
            }
            if (n == 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return text;
    }
};

}  // namespace

unsigned cpusOfCpuMax(std::string_view cpuMax) {
    const std::vector<std::string_view> f = fields(cpuMax.substr(0, cpuMax.find('\n')), ' ');
    if (f.size() != 2 || f[0] == "max") return 0;
    const std::optional<std::int64_t> quota = number(f[0]);
    const std::optional<std::int64_t> period = number(f[1]);
    return quota && period ? cpusOf(*quota, *period) : 0;
}

unsigned cpusOfCfs(std::string_view quota, std::string_view period) {
    const std::optional<std::int64_t> q = number(quota);
    const std::optional<std::int64_t> p = number(period);
    return q && p ? cpusOf(*q, *p) : 0;
}

unsigned usableCpus(CpuSources& sources) {
    unsigned cpus = sources.affinityCpus();
    const std::optional<std::string> groups = sources.readText("/proc/self/cgroup");
    const std::optional<std::string> mountinfo = sources.readText("/proc/self/mountinfo");
    if (!groups || !mountinfo) return cpus;
    const std::vector<GroupMount> mounts = groupMounts(*mountinfo);
    // HIERARCHY:CONTROLLERS:PATH; v2's hierarchy is 0 and names no controllers.
    for (std::string_view line : fields(*groups, '\n')) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        const bool v2 = line.substr(0, first) == "0" && controllers.empty();
        if (!v2 && !contains(fields(controllers, ','), "cpu")) continue;
        for (const GroupMount& mount : mounts) {
            if (mount.v2 != v2 || (!v2 && !contains(mount.options, "cpu"))) continue;
            const unsigned quota = quotaCpus(sources, mount, path);
            if (quota > 0 && (cpus == 0 || quota < cpus)) cpus = quota;
        }
    }
    return cpus;
}

std::unique_ptr<CpuSources> makeSystemCpuSources() {
    return std::make_unique<SystemCpuSources>();
}

}  // namespace zolu
