// Examining, listing and removing file system trees, as a file manager does.
//
// A path the caller gives is looked up as given. Below it, everything is reached through folder
// descriptors: each folder is opened relative to its parent without following a symbolic link, so
// a folder swapped for a link while a walk runs makes that step fail instead of leading the walk
// somewhere else. The descriptor functions are for the other file layers; commands use paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

enum class ItemKind {
    Folder,
    File,   // a regular file
    Link,   // a symbolic link
    Other,  // a FIFO, a socket or a device node
};

// What a status call tells of an item: a symbolic link itself, never its target.
struct ItemStatus {
    int error = 0;  // 0, or the system error number of the failed call (the rest is then unset)
    ItemKind kind = ItemKind::Other;
    int64_t size = 0;  // bytes of a regular file; what the system states for other kinds
    uint64_t device = 0;
    uint64_t inode = 0;
};

// The status of the item at `path`.
ItemStatus itemStatus(const std::string& path);
// The status of what `path` leads to, its symbolic links followed.
ItemStatus targetStatus(const std::string& path);

// ---- by descriptor ---------------------------------------------------------------------------

// An open descriptor, closed with the object.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();  // keeps errno: the error that made a caller give up stays readable

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// The folder of a path and the name in it, as a path names them: "/a/b" -> "/a", "b";
// "b" -> ".", "b"; "/" -> "/", ".". Trailing slashes make the path itself the folder, with the
// name "." (as "a/" names what "a" leads to, through a link too).
struct PathParts {
    std::string folder;
    std::string name;
};
PathParts splitPath(const std::string& path);

// The folder `path` (as given, its links followed), opened as a place to look things up and make
// them (O_PATH: no right to list it is needed). -1 with errno when it cannot be opened.
int openPathFolder(const std::string& path);

// Opens the entry `name` (a single name, no slash) of the open folder `parentFd` with `flags`,
// never following a symbolic link: a link there makes it fail (ELOOP, or ENOTDIR for a folder).
// Asks the system not to change access times where this process may. -1 with errno on failure.
int openBelow(int parentFd, const std::string& name, int flags);
// The folder `name` of `parentFd`, opened for listing.
int openFolderBelow(int parentFd, const std::string& name);

// An entry of a folder listing.
struct FolderEntry {
    std::string name;
    std::optional<ItemKind> kind;  // what the listing tells, when the file system tells it
};

// The entries of the folder open at `folderFd` (opened for listing), hidden ones included,
// without "." and "..", in the order the file system returns them. No value (errno set) when it
// cannot be read.
std::optional<std::vector<FolderEntry>> listFolder(int folderFd);

// Removes the entry `name` of the open folder `parentFd` with everything inside it, walking by
// descriptor and never following a symbolic link (a link is removed, not its target). A folder
// that denies its owner writing is opened up first. Goes on past errors; true when nothing is
// left.
bool removeTreeAt(int parentFd, const std::string& name);

// Renames the entry `from` of `fromFd` to `to` of `toFd` without ever replacing an item there
// (EEXIST), also on file systems that cannot be asked not to replace. 0 or the system error.
int renameNoReplace(int fromFd, const std::string& from, int toFd, const std::string& to);

// True when the open folder `folderFd` is the folder (`device`, `inode`) or lies inside it: walks
// up through "..", so that links and other names of the same folder count too.
bool liesInside(int folderFd, uint64_t device, uint64_t inode);

}  // namespace tw::platform
