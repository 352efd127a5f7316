// platform/cpus.h: how many CPUs this process can keep busy at once.
//
// Two things narrow it from the machine's count: the CPUs the process may run on (its
// affinity mask, which taskset, cpusets and container runtimes set) and the CPU time its
// control groups grant it per period (a container's --cpus, systemd's CPUQuota=). The
// count is the smaller of the two. A quota is rounded up: one of 1.5 CPUs keeps two
// threads busy three quarters of the time, which still gets more done than one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zolu {

// What the count is read from. The system's (makeSystemCpuSources) reads the kernel's;
// tests make them up.
class CpuSources {
  public:
    virtual ~CpuSources() = default;
    // The CPUs in the process's affinity mask; 0 when it cannot be read.
    virtual unsigned affinityCpus() = 0;
    // The whole text of a file of /proc or of a control-group file system; nothing when
    // there is no such file or it cannot be read.
    virtual std::optional<std::string> readText(const std::string& path) = 0;
};

// The CPUs the process may keep busy: those of its affinity mask, fewer when the CPU quota
// of its control group, or of one above it, grants less time than they would use. The
// groups are found through /proc/self/cgroup and /proc/self/mountinfo, for cgroup v2 and
// for v1's cpu controller alike. 0 when neither the mask nor a quota says anything.
unsigned usableCpus(CpuSources& sources);

// The CPUs a cgroup v2 cpu.max grants ("QUOTA PERIOD" in microseconds, QUOTA "max" for no
// limit), rounded up; 0 when it sets no limit or cannot be read as one.
unsigned cpusOfCpuMax(std::string_view cpuMax);
// The same from cgroup v1's cpu.cfs_quota_us (-1: no limit) and cpu.cfs_period_us.
unsigned cpusOfCfs(std::string_view quota, std::string_view period);

// The sources of the system this process runs on.
std::unique_ptr<CpuSources> makeSystemCpuSources();

}  // namespace zolu
