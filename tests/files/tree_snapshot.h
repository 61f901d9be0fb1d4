// What a copy must keep of a tree, taken before the copy so that later reads of the source (which
// may move its access times) do not count.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

namespace tw::test {

struct EntrySnapshot {
    mode_t mode = 0;  // type and permission bits
    uid_t uid = 0;
    gid_t gid = 0;
    off_t size = 0;
    blkcnt_t blocks = 0;
    timespec atime{};
    timespec mtime{};
    std::string contents;  // a file's bytes or a link's target
    std::map<std::string, std::string> xattrs;
    bool operator==(const EntrySnapshot&) const = default;
};

inline bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Relative path ("" for the top) to its snapshot, for every entry under `root`.
using TreeSnapshot = std::map<std::string, EntrySnapshot>;

// Access times are taken before the snapshot reads anything (reading a folder or a link may move
// its access time). A source tree is read once before its snapshot (`settle`), so that the times
// the copy will see are the ones recorded.
TreeSnapshot snapshotTree(const std::string& root, bool settle = false);

// Human-readable differences between two snapshots; empty when they match. Block counts are
// compared only for sparse sources (the copy must not fill holes).
std::vector<std::string> treeDifferences(const TreeSnapshot& expected, const TreeSnapshot& actual);

}  // namespace tw::test
