/*
 * Answers which file system a path lies on and gives it a textual identity by which it can be
 * found again. The mount table is parsed once into a static list that every lookup here scans in
 * order, so mounts made after the first call do not appear. An identity is computed on the first
 * request for a device and then served from a cache. Finding a volume runs the other way: it
 * computes the identity of each mount it can reach and compares.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/bookmark/volume.h"

namespace tw::platform {
namespace {

constexpr const char* MOUNT_TABLE = "/proc/self/mountinfo";
constexpr const char* UUID_FOLDER = "/dev/disk/by-uuid";
constexpr const char* AUTOMOUNT_TYPE = "autofs";

// mountinfo writes space, tab, newline and backslash in paths as octal escapes.
std::string unescapeOctal(const std::string& text) {
    // For "\040" the digits give 0, then 4, then 4 * 8 + 0 = 32, a space. A backslash without
    // three octal digits after it is copied as it stands.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            int value = 0;
            bool octal = true;
            for (size_t j = 1; j <= 3; ++j) {
                char c = text[i + j];
                if (c < '0' || c > '7') octal = false;
                value = value * 8 + (c - '0');
            }
            if (octal) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Splitting on white space comes before unescaping, because an unescaped mount point with a space
// would fall into two fields.
std::optional<Mount> parseMountLine(const std::string& line) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point, word;
    if (!(fields >> id >> parent >> numbers >> root >> point)) return std::nullopt;
    // A varying number of optional fields precedes the "-", so type and source can only be found
    // by skipping to it. Without a "-" both stay empty and the mount is still returned.
    while (fields >> word && word != "-") {
    }
    std::string type, source;
    fields >> type >> source;
    unsigned major = 0, minor = 0;
    if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2) return std::nullopt;
    return Mount{makedev(major, minor), unescapeOctal(root), unescapeOctal(point), source, type};
}

// Follows symbolic links to the final path; a path that cannot be resolved gives an empty string.
std::string resolvedPath(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The entries of UUID_FOLDER are links named by UUID. Both the mount's source and each link are
// resolved, so two different names for one device node meet at the same path. Mounts whose source
// is not under /dev/, such as tmpfs, get no UUID.
std::optional<std::string> uuidOf(dev_t device) {
    std::string source;
    for (const Mount& mount : mounts()) {
        if (mount.device == device && mount.source.rfind("/dev/", 0) == 0) source = mount.source;
    }
    if (source.empty()) return std::nullopt;
    std::string device_path = resolvedPath(source);
    DIR* folder = opendir(UUID_FOLDER);
    if (!folder) return std::nullopt;
    std::optional<std::string> found;
    while (struct dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (resolvedPath(std::string(UUID_FOLDER) + "/" + name) == device_path) found = name;
    }
    closedir(folder);
    return found;
}

std::string computeIdentity(dev_t device, const std::string& path) {
    if (auto uuid = uuidOf(device)) return "uuid:" + *uuid;
    struct statfs fs;
    if (statfs(path.c_str(), &fs) == 0) {
        // The members of f_fsid are not portably accessible, so its bytes are copied out. Two zero
        // words count as no id and fall through to the device number. Words 0x1a and 0x2b give
        // "fsid:0000001a0000002b".
        unsigned words[2];
        static_assert(sizeof words == sizeof fs.f_fsid);
        std::memcpy(words, &fs.f_fsid, sizeof words);
        if (words[0] != 0 || words[1] != 0) {
            char text[40];
            std::snprintf(text, sizeof text, "fsid:%08x%08x", words[0], words[1]);
            return text;
        }
    }
    return "dev:" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The character after the prefix must be a slash: "/mnt/a" is under "/mnt", "/mntx" is not. "/"
// needs its own case because it already ends in the slash.
bool under(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path.rfind(folder, 0) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

const std::vector<Mount>& mounts() {
    static const std::vector<Mount> table = [] {
        std::vector<Mount> list;
        std::ifstream file(MOUNT_TABLE);
        std::string line;
        // A table that cannot be opened yields no lines, hence an empty list; unparsable lines are
        // dropped.
        while (std::getline(file, line)) {
            if (auto mount = parseMountLine(line)) list.push_back(std::move(*mount));
        }
        return list;
    }();
    return table;
}

std::string volumeIdentity(dev_t device, const std::string& path) {
    // Keyed by device alone: the path given on the first call decides the result, and later paths
    // for that device are not looked at.
    static std::map<dev_t, std::string> known;
    auto cached = known.find(device);
    if (cached != known.end()) return cached->second;
    std::string identity = computeIdentity(device, path);
    known[device] = identity;
    return identity;
}

std::string mountPointOf(dev_t device, const std::string& path) {
    std::string best;
    for (const Mount& mount : mounts()) {
        if (mount.device != device || !under(path, mount.mountPoint)) continue;
        if (mount.mountPoint.size() >= best.size()) best = mount.mountPoint;
    }
    // Also the answer when no mount of the device covers the path.
    return best.empty() ? "/" : best;
}

bool isOtherMountPoint(const std::string& path, dev_t device) {
    for (const Mount& mount : mounts()) {
        if (mount.mountPoint == path && mount.device != device) return true;
    }
    return false;
}

std::optional<Mount> findVolume(const std::string& identity, const std::string& mountPoint) {
    std::optional<Mount> whole;
    for (const Mount& mount : mounts()) {
        // Looking at an automount point would mount it.
        if (mount.type == AUTOMOUNT_TYPE) continue;
        struct stat st;
        // A mount may be hidden by a later one at the same point, or gone since the table was
        // read; stat then reports another device or fails, and the entry is skipped.
        if (stat(mount.mountPoint.c_str(), &st) != 0 || st.st_dev != mount.device) continue;
        if (volumeIdentity(mount.device, mount.mountPoint) != identity) continue;
        if (mount.mountPoint == mountPoint) return mount;
        // The first match is kept until one with root "/" turns up, which then stays. With roots
        // "/sub", "/" and "/", the second is returned unless a mount at the wanted point ends the
        // search.
        if (!whole || (mount.root == "/" && whole->root != "/")) whole = mount;
    }
    return whole;
}

}  // namespace tw::platform
