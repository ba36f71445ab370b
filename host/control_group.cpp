#include "host/control_group.h"

#include <charconv>
#include <cstddef>

namespace pagebin::host {

namespace {

// The text split at `separator`, empty parts kept.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// A path of mountinfo, whose blanks, tabs, newlines and backslashes are written as \ and three
// octal digits.
std::string unescaped(std::string_view field) {
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t j) { return j < field.size() && field[j] >= '0' && field[j] <= '7'; };
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

bool listed(std::string_view list, std::string_view item) {
    for (const std::string_view entry : split(list, ',')) {
        if (entry == item) return true;
    }
    return false;
}

// A mounted hierarchy of a controller: the group at its root, where it is mounted, and which of
// the two versions it is.
struct ControllerMount {
    std::string root;
    std::string mountPoint;
    bool unified;  // cgroup v2
};

std::vector<ControllerMount> controllerMounts(std::string_view mountInfo, std::string_view controller) {
    std::vector<ControllerMount> mounts;
    for (const std::string_view line : split(mountInfo, '\n')) {
        // id parent major:minor root mount-point options [optional fields] - type source super-options
        const std::vector<std::string_view> fields = split(line, ' ');
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 3 >= fields.size()) continue;
        const std::string_view type = fields[dash + 1];
        if (type == "cgroup2") {
            mounts.push_back({unescaped(fields[3]), unescaped(fields[4]), true});
        } else if (type == "cgroup" && listed(fields[dash + 3], controller)) {
            mounts.push_back({unescaped(fields[3]), unescaped(fields[4]), false});
        }
    }
    return mounts;
}

// The path of the process's group in a hierarchy, from /proc/self/cgroup, whose lines are
// hierarchy-id:controllers:path (controllers empty on v2).
std::optional<std::string_view> groupPath(std::string_view selfCgroup, bool unified, std::string_view controller) {
    for (const std::string_view line : split(selfCgroup, '\n')) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const bool matches =
            unified ? line.substr(0, first) == "0" && controllers.empty() : listed(controllers, controller);
        if (matches) return line.substr(second + 1);
    }
    return std::nullopt;
}

// A directory of a group whose limits apply to the process.
struct GroupDirectory {
    std::string path;
    bool unified;
};

// The directories of the process's groups of `controller` and of every group above them, each
// hierarchy's from the process's own group up to the mount's root.
std::vector<GroupDirectory> groupDirectories(std::string_view selfCgroup, std::string_view mountInfo,
                                             std::string_view controller) {
    std::vector<GroupDirectory> directories;
    for (const ControllerMount& mount : controllerMounts(mountInfo, controller)) {
        const std::optional<std::string_view> path = groupPath(selfCgroup, mount.unified, controller);
        if (!path || path->empty() || path->front() != '/') continue;
        // The group below the mount's root; a group outside it (another namespace's) is seen
        // only through the mount's root.
        std::string_view below;
        const std::string_view root = mount.root == "/" ? std::string_view{} : std::string_view{mount.root};
        if (path->substr(0, root.size()) == root && (path->size() == root.size() || (*path)[root.size()] == '/')) {
            below = path->substr(root.size());
        }
        const std::string base = mount.mountPoint == "/" ? std::string{} : mount.mountPoint;
        for (;;) {
            while (!below.empty() && below.back() == '/') below.remove_suffix(1);
            directories.push_back({base + std::string{below}, mount.unified});
            if (below.empty()) break;
            below = below.substr(0, below.rfind('/'));
        }
    }
    return directories;
}

// The whole number that `text` holds, its line end and blanks aside.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<std::string> memoryLimitFiles(std::string_view selfCgroup, std::string_view mountInfo) {
    std::vector<std::string> files;
    for (const GroupDirectory& group : groupDirectories(selfCgroup, mountInfo, "memory")) {
        files.push_back(group.path + (group.unified ? "/memory.max" : "/memory.limit_in_bytes"));
    }
    return files;
}

std::optional<std::int64_t> memoryLimitValue(std::string_view text) {
    const std::optional<std::int64_t> bytes = wholeNumber(text);
    return bytes && *bytes >= 0 ? bytes : std::nullopt;
}

std::vector<CpuQuotaFiles> cpuQuotaFiles(std::string_view selfCgroup, std::string_view mountInfo) {
    std::vector<CpuQuotaFiles> files;
    for (const GroupDirectory& group : groupDirectories(selfCgroup, mountInfo, "cpu")) {
        if (group.unified) {
            files.push_back({group.path + "/cpu.max", ""});
        } else {
            files.push_back({group.path + "/cpu.cfs_quota_us", group.path + "/cpu.cfs_period_us"});
        }
    }
    return files;
}

std::optional<double> cpuQuotaValue(std::string_view text, std::string_view periodText) {
    if (periodText.empty()) {
        // "quota period" on one line.
        const std::size_t blank = text.find(' ');
        if (blank == std::string_view::npos) return std::nullopt;
        periodText = text.substr(blank + 1);
        text = text.substr(0, blank);
    }
    const std::optional<std::int64_t> quota = wholeNumber(text);
    const std::optional<std::int64_t> period = wholeNumber(periodText);
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    return static_cast<double>(*quota) / static_cast<double>(*period);
}

}  // namespace pagebin::host
