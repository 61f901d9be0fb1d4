/*
 * Walks a folder tree without following links, records what it finds under relative paths, and
 * lists how two such records differ. The walk runs up to three times: an optional one whose result
 * is thrown away, one that takes status without reading files or links, and one that reads
 * contents too. Access times from the second are then put into the result of the third.
 */
#include "tree_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tw::test {

namespace {

std::map<std::string, std::string> xattrsOf(const std::string& path) {
    std::map<std::string, std::string> result;
    char names[65536];
    // The names come back end to end, each closed by a NUL: for "user.a" and "user.bc" the size is
    // 15 and `at` goes 0, 7, 15. A failure gives -1 and so an empty map.
    ssize_t size = llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; size > 0 && at < size;) {
        std::string name(names + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        char value[65536];
        ssize_t n = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
        if (n >= 0) result[name] = std::string(value, static_cast<size_t>(n));
    }
    return result;
}

void snapshotInto(const std::string& root, const std::string& relative, TreeSnapshot& out,
                  bool readContents) {
    std::string path = relative.empty() ? root : root + "/" + relative;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    EntrySnapshot entry;
    entry.mode = st.st_mode;
    entry.uid = st.st_uid;
    entry.gid = st.st_gid;
    // A folder's own size depends on the filesystem and the folder's past, not on what a copy must
    // keep.
    entry.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    entry.blocks = st.st_blocks;
    entry.atime = st.st_atim;
    entry.mtime = st.st_mtim;
    entry.xattrs = xattrsOf(path);
    if (!readContents) {
        // Only the status: a folder is still listed, but after its own status was taken.
    } else if (S_ISREG(st.st_mode)) {
        // Opening is limited to regular files, since opening a FIFO would wait for a writer.
        // O_NOATIME keeps this read from moving the access time.
        int fd = open(path.c_str(), O_RDONLY | O_NOATIME);
        char buf[65536];
        for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) {
            entry.contents.append(buf, static_cast<size_t>(n));
        }
        if (fd >= 0) close(fd);
    } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        if (n > 0) entry.contents.assign(target, static_cast<size_t>(n));
    }
    out[relative] = entry;
    if (!S_ISDIR(st.st_mode)) return;
    DIR* dir = opendir(path.c_str());
    if (!dir) return;
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        snapshotInto(root, relative.empty() ? name : relative + "/" + name, out, readContents);
    }
    closedir(dir);
}

}  // namespace

TreeSnapshot snapshotTree(const std::string& root, bool settle) {
    TreeSnapshot ignored;
    if (settle) snapshotInto(root, "", ignored, true);
    TreeSnapshot times;
    // Listing a folder may move its access time, so the full walk could see a later one than this
    // walk records.
    snapshotInto(root, "", times, false);
    TreeSnapshot out;
    snapshotInto(root, "", out, true);
    for (auto& [path, entry] : out) {
        // The check keeps [] from adding a zero time for a path that appeared between the two
        // walks.
        if (times.count(path)) entry.atime = times[path].atime;
    }
    return out;
}

std::vector<std::string> treeDifferences(const TreeSnapshot& expected, const TreeSnapshot& actual) {
    std::vector<std::string> diffs;
    for (const auto& [path, want] : expected) {
        auto found = actual.find(path);
        std::string name = "'" + path + "'";
        if (found == actual.end()) {
            diffs.push_back(name + " missing");
            continue;
        }
        const EntrySnapshot& got = found->second;
        if (got.mode != want.mode) diffs.push_back(name + " mode");
        if (got.uid != want.uid || got.gid != want.gid) diffs.push_back(name + " owner");
        if (got.size != want.size) diffs.push_back(name + " size");
        if (got.contents != want.contents) diffs.push_back(name + " contents");
        if (!(got.mtime == want.mtime)) diffs.push_back(name + " mtime");
        if (!(got.atime == want.atime)) diffs.push_back(name + " atime");
        if (got.xattrs != want.xattrs) diffs.push_back(name + " xattrs");
        // Blocks are 512 bytes: a 1 MiB file with 8 blocks holds 4,096 bytes and is sparse. Its
        // copy may use up to 72 blocks, a slack of 32 KiB.
        bool sparse = S_ISREG(want.mode) && want.blocks * 512 < want.size;
        if (sparse && got.blocks > want.blocks + 64) diffs.push_back(name + " holes filled");
    }
    for (const auto& [path, entry] : actual) {
        if (!expected.count(path)) diffs.push_back("'" + path + "' unexpected");
    }
    return diffs;
}

}  // namespace tw::test
