// The files of the memory limits and processor quotas that control groups set, read from the
// texts of /proc/self/cgroup and /proc/self/mountinfo as the kinds of system in use write them:
// cgroup v1 with a hierarchy per controller, v2 alone, both at once, containers whose mount is
// their own group.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/control_group.h"

namespace pagebin::host {
namespace {

// Feeds literal texts to four functions and checks the results. memoryLimitFiles and cpuQuotaFiles
// combine a group list with a mount table into paths, from the process's own group up to the mount
// point. memoryLimitValue and cpuQuotaValue turn the contents of such files into a number, or
// nothing when they set no usable limit. In this table only the memory line carries an optional
// field (shared:9), so the file system type has to be found after the lone "-", not at a fixed
// position.
const char* const V1Mounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,nosuid,nodev,noexec,relatime shared:9 - cgroup cgroup rw,memory\n";

// The ext4 line must be passed over: its root is also "/", and only the type after the "-" tells
// it from the cgroup2 mount.
const char* const V2Mounts =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";

struct LimitFilesCase {
    const char* what;
    // Lines of the form id:controllers:path; the v2 entry has id 0 and an empty controller list.
    const char* selfCgroup;
    const char* mountInfo;
    // Expected paths in order, nearest group first; empty when no limit file applies.
    std::vector<std::string> files;
};

// A mount's root is cut from the front of the group's path before the rest is appended to the
// mount point: /docker/4f2a/worker under root /docker/4f2a leaves /worker, giving
// /sys/fs/cgroup/worker/memory.max. The cut counts only at a whole path component, so
// /docker/4f2ab falls back to the mount point alone. In the blank case the text holds a backslash
// and the octal digits 040, which is character 32.
const LimitFilesCase LimitFilesCases[] = {
    {"v1, a group below the root",
     "5:cpu:/\n4:memory:/study\n",
     V1Mounts,
     {"/sys/fs/cgroup/memory/study/memory.limit_in_bytes", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}},
    {"v1, the root group", "4:memory:/\n", V1Mounts, {"/sys/fs/cgroup/memory/memory.limit_in_bytes"}},
    {"v2, a service manager's nested groups",
     "0::/user.slice/user-1000.slice/session-2.scope\n",
     V2Mounts,
     {"/sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope/memory.max",
      "/sys/fs/cgroup/user.slice/user-1000.slice/memory.max", "/sys/fs/cgroup/user.slice/memory.max",
      "/sys/fs/cgroup/memory.max"}},
    {"v2, a group's path with a trailing slash",
     "0::/jobs/\n",
     V2Mounts,
     {"/sys/fs/cgroup/jobs/memory.max", "/sys/fs/cgroup/memory.max"}},
    {"v2, a container whose mount is its own group",
     "0::/docker/4f2a/worker\n",
     "30 22 0:26 /docker/4f2a /sys/fs/cgroup ro,relatime - cgroup2 cgroup2 rw\n",
     {"/sys/fs/cgroup/worker/memory.max", "/sys/fs/cgroup/memory.max"}},
    {"a group outside the mount's root is seen through that root",
     "0::/elsewhere\n",
     "30 22 0:26 /docker/4f2a /sys/fs/cgroup ro,relatime - cgroup2 cgroup2 rw\n",
     {"/sys/fs/cgroup/memory.max"}},
    {"a root that is only a prefix of the group's name",
     "0::/docker/4f2ab\n",
     "30 22 0:26 /docker/4f2a /sys/fs/cgroup ro,relatime - cgroup2 cgroup2 rw\n",
     {"/sys/fs/cgroup/memory.max"}},
    {"v1 and v2 side by side",
     "12:memory:/a\n0::/b\n",
     "40 36 0:36 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
     "41 36 0:37 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
     {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "/sys/fs/cgroup/memory/memory.limit_in_bytes",
      "/sys/fs/cgroup/unified/b/memory.max", "/sys/fs/cgroup/unified/memory.max"}},
    {"a mount point with a blank, as mountinfo escapes it",
     "0::/g\n",
     "30 22 0:26 / /mnt/control\\040groups rw - cgroup2 cgroup2 rw\n",
     {"/mnt/control groups/g/memory.max", "/mnt/control groups/memory.max"}},
    {"v1 memory among other controllers",
     "3:memory,hugetlb:/x\n",
     "40 36 0:36 / /cg rw shared:2 master:1 - cgroup none rw,hugetlb,memory\n",
     {"/cg/x/memory.limit_in_bytes", "/cg/memory.limit_in_bytes"}},
    {"v1 without the memory controller",
     "4:cpu:/x\n",
     "37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
     {}},
    {"a group the process is not in", "4:cpu:/x\n", V1Mounts, {}},
    {"no control groups mounted", "0::/\n", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n", {}},
    {"malformed lines", "garbage\n0:\n", "short line\n30 22 0:26 / /cg rw - cgroup2\n", {}},
    {"empty texts", "", "", {}},
};

TEST(ControlGroup, FindsTheLimitFilesOfTheGroupAndOfEveryGroupAboveIt) {
    for (const LimitFilesCase& c : LimitFilesCases) {
        // Comparing whole vectors makes a wrong order, a duplicate or a skipped parent group fail.
        EXPECT_EQ(memoryLimitFiles(c.selfCgroup, c.mountInfo), c.files) << c.what;
    }
}

TEST(ControlGroup, ReadsALimitInBytesAndNothingElse) {
    EXPECT_EQ(memoryLimitValue("314572800\n"), 314572800);
    // Zero is a real limit, distinct from no limit.
    EXPECT_EQ(memoryLimitValue("0\n"), 0);
    // v1 writes "no limit" as the largest page-aligned count.
    EXPECT_EQ(memoryLimitValue("9223372036854771712\n"), 9223372036854771712);
    // Digits must fill the text up to its line end, so "12ab" is not read as 12; the last value
    // has twenty digits and exceeds 64 bits.
    for (const char* text : {"max\n", "", "\n", "12ab\n", "-1\n", "1.5e9\n", "99999999999999999999\n"}) {
        EXPECT_EQ(memoryLimitValue(text), std::nullopt) << text;
    }
}

TEST(ControlGroup, FindsTheProcessorQuotasOfTheGroupAndOfEveryGroupAboveIt) {
    // v1 mounts the cpu controller beside cpuacct; v2 keeps the quota and its period in one file.
    const auto v1 = cpuQuotaFiles("3:cpu,cpuacct:/jobs/run\n",
                                  "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n");
    // An assertion, since the indexing below needs the elements: /jobs/run, /jobs and the mount
    // point itself.
    ASSERT_EQ(v1.size(), 3U);
    EXPECT_EQ(v1[0].file, "/sys/fs/cgroup/cpu,cpuacct/jobs/run/cpu.cfs_quota_us");
    EXPECT_EQ(v1[0].periodFile, "/sys/fs/cgroup/cpu,cpuacct/jobs/run/cpu.cfs_period_us");
    EXPECT_EQ(v1[2].file, "/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us");
    const auto v2 = cpuQuotaFiles("0::/jobs\n", V2Mounts);
    ASSERT_EQ(v2.size(), 2U);
    EXPECT_EQ(v2[0].file, "/sys/fs/cgroup/jobs/cpu.max");
    // An empty periodFile says that the quota's own file also holds the period.
    EXPECT_EQ(v2[0].periodFile, "");
    EXPECT_EQ(v2[1].file, "/sys/fs/cgroup/cpu.max");
    // The cpuacct controller alone holds no quota.
    EXPECT_TRUE(
        cpuQuotaFiles("2:cpuacct:/\n", "38 36 0:34 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n").empty());
}

TEST(ControlGroup, ReadsAProcessorQuotaAsTheProcessorsItGives) {
    struct QuotaCase {
        const char* quota;
        const char* period;
        std::optional<double> processors;
    };
    // Processors are quota divided by period: 150000 / 100000 = 1.5. An empty period text means
    // both numbers stand in the quota text, so "100000" alone gives nothing. A quota of -1 is v1's
    // way to set none, and a zero period cannot be divided by.
    const QuotaCase cases[] = {
        {"150000 100000\n", "", 1.5},       {"max 100000\n", "", std::nullopt},
        {"50000\n", "100000\n", 0.5},       {"400000\n", "100000\n", 4.0},
        {"-1\n", "100000\n", std::nullopt}, {"100000\n", "0\n", std::nullopt},
        {"100000", "", std::nullopt},       {"", "", std::nullopt},
        {"1e5 1e5\n", "", std::nullopt},
    };
    // Exact comparison works here because 1.5, 0.5 and 4.0 have exact binary forms.
    for (const QuotaCase& c : cases) EXPECT_EQ(cpuQuotaValue(c.quota, c.period), c.processors) << c.quota;
}

}  // namespace
}  // namespace pagebin::host
