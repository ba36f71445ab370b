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

// A mounted hierarchy that holds memory limits: the group at its root, where it is mounted, and
// which of the two versions it is.
struct LimitMount {
    std::string root;
    std::string mountPoint;
    bool unified;  // cgroup v2
};

std::vector<LimitMount> limitMounts(std::string_view mountInfo) {
    std::vector<LimitMount> mounts;
    for (const std::string_view line : split(mountInfo, '\n')) {
        // id parent major:minor root mount-point options [optional fields] - type source super-options
        const std::vector<std::string_view> fields = split(line, ' ');
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 3 >= fields.size()) continue;
        const std::string_view type = fields[dash + 1];
        if (type == "cgroup2") {
            mounts.push_back({unescaped(fields[3]), unescaped(fields[4]), true});
        } else if (type == "cgroup" && listed(fields[dash + 3], "memory")) {
            mounts.push_back({unescaped(fields[3]), unescaped(fields[4]), false});
        }
    }
    return mounts;
}

// The path of the process's group in the hierarchy of `mount`, from /proc/self/cgroup, whose
// lines are hierarchy-id:controllers:path (controllers empty on v2).
std::optional<std::string_view> groupPath(std::string_view selfCgroup, bool unified) {
    for (const std::string_view line : split(selfCgroup, '\n')) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const bool matches =
            unified ? line.substr(0, first) == "0" && controllers.empty() : listed(controllers, "memory");
        if (matches) return line.substr(second + 1);
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> memoryLimitFiles(std::string_view selfCgroup, std::string_view mountInfo) {
    std::vector<std::string> files;
    for (const LimitMount& mount : limitMounts(mountInfo)) {
        const std::optional<std::string_view> path = groupPath(selfCgroup, mount.unified);
        if (!path || path->empty() || path->front() != '/') continue;
        // The group below the mount's root; a group outside it (another namespace's) is seen
        // only through the mount's root.
        std::string_view below;
        const std::string_view root = mount.root == "/" ? std::string_view{} : std::string_view{mount.root};
        if (path->substr(0, root.size()) == root && (path->size() == root.size() || (*path)[root.size()] == '/')) {
            below = path->substr(root.size());
        }
        const char* name = mount.unified ? "/memory.max" : "/memory.limit_in_bytes";
        const std::string base = mount.mountPoint == "/" ? std::string{} : mount.mountPoint;
        for (;;) {
            while (!below.empty() && below.back() == '/') below.remove_suffix(1);
            files.push_back(base + std::string{below} + name);
            if (below.empty()) break;
            below = below.substr(0, below.rfind('/'));
        }
    }
    return files;
}

std::optional<std::int64_t> memoryLimitValue(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::int64_t bytes = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || bytes < 0) return std::nullopt;
    return bytes;
}

}  // namespace pagebin::host
