// The limits that Linux control groups (cgroup v1 and v2) put on a process, found from the texts
// of /proc/self/cgroup and /proc/self/mountinfo. A process in a container, or in a slice of a
// service manager, sees the machine's memory and processors, but is killed once it passes its
// group's memory limit, or that of a group above it, and gets no more processor time than their
// quotas, however many threads it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pagebin::host {

// The files that hold the memory limits of the groups that `selfCgroup` names for the process,
// and of every group above them that `mountInfo` shows mounted: memory.max on a cgroup v2
// hierarchy, memory.limit_in_bytes on a v1 hierarchy with the memory controller. The group's own
// file first; none when neither text names such a group.
std::vector<std::string> memoryLimitFiles(std::string_view selfCgroup, std::string_view mountInfo);

// The limit in bytes that such a file holds; none for "max" (no limit) and for any text that is
// not a whole number of bytes.
std::optional<std::int64_t> memoryLimitValue(std::string_view text);

// The processor quota of one group: on cgroup v2 the file cpu.max ("quota period"), on v1 the
// files cpu.cfs_quota_us and cpu.cfs_period_us, the quota in `file` and the period in
// `periodFile`.
struct CpuQuotaFiles {
    std::string file;
    std::string periodFile;  // empty on v2
};

// Those of the groups that `selfCgroup` names and of every group above them, as for the memory.
std::vector<CpuQuotaFiles> cpuQuotaFiles(std::string_view selfCgroup, std::string_view mountInfo);

// The processors that a quota gives, quota / period: the texts of the files of one group (the
// period text empty on v2). None for no quota ("max", -1) and for texts that are not quotas.
std::optional<double> cpuQuotaValue(std::string_view text, std::string_view periodText);

}  // namespace pagebin::host
