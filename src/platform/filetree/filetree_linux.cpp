#include "platform/filetree/filetree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tw::platform {

namespace {

// Folders deeper than this are not walked into by the removal (each level holds a descriptor).
constexpr int REMOVE_DEPTH_MAX = 4096;
// Bytes of directory entries read per call while listing.
constexpr size_t LISTING_BUFFER = 32u << 10;

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

ItemKind kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return ItemKind::Folder;
    if (S_ISREG(mode)) return ItemKind::File;
    if (S_ISLNK(mode)) return ItemKind::Link;
    return ItemKind::Other;
}

std::optional<ItemKind> kindOfEntry(unsigned char type) {
    switch (type) {
        case DT_DIR:
            return ItemKind::Folder;
        case DT_REG:
            return ItemKind::File;
        case DT_LNK:
            return ItemKind::Link;
        case DT_UNKNOWN:
            return std::nullopt;
        default:
            return ItemKind::Other;
    }
}

// openat2 refuses a link anywhere in the name, and a name that would leave the folder; openat
// with O_NOFOLLOW does the same for a single name on kernels without it.
std::atomic<bool> openat2Missing{false};

int openStrictly(int parentFd, const char* name, int flags) {
    if (!openat2Missing.load(std::memory_order_relaxed) && !isDotOrDotDot(name)) {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = syscall(SYS_openat2, parentFd, name, &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
        openat2Missing.store(true, std::memory_order_relaxed);
    }
    return openat(parentFd, name, flags);
}

void emptyFolder(int fd, int depth);

// Removes one entry of the open folder `fd`; a folder is emptied first.
void removeEntry(int fd, const char* name, int depth) {
    if (unlinkat(fd, name, 0) == 0 || errno == ENOENT) return;
    if (errno != EISDIR && errno != EPERM) return;
    if (depth >= REMOVE_DEPTH_MAX) return;
    Descriptor child(openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.valid()) return;
    emptyFolder(child.get(), depth + 1);
    unlinkat(fd, name, AT_REMOVEDIR);
}

// Empties the folder open at `fd`, entry by entry, relative to it. A folder that denies its owner
// writing (a copy of a read-only folder) is opened up first.
void emptyFolder(int fd, int depth) {
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_mode & 0700) != 0700) fchmod(fd, (st.st_mode & 07777) | 0700);
    // Removing entries while reading the listing can make the reader skip some: read again until
    // a pass removes nothing more.
    for (int pass = 0; pass < 4; ++pass) {
        auto names = listFolder(fd);
        if (!names || names->empty()) return;
        for (const FolderEntry& entry : *names)
            removeEntry(fd, entry.name.c_str(), depth);
    }
}

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ < 0) return;
    int error = errno;
    close(fd_);
    errno = error;
}

ItemStatus itemStatus(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return {errno};
    return {0, kindOf(st.st_mode), st.st_size, st.st_dev, st.st_ino};
}

ItemStatus targetStatus(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return {errno};
    return {0, kindOf(st.st_mode), st.st_size, st.st_dev, st.st_ino};
}

PathParts splitPath(const std::string& path) {
    if (path.empty()) return {".", ""};
    if (path.find_first_not_of('/') == std::string::npos) return {"/", "."};
    if (path.back() == '/') return {path, "."};
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    size_t end = path.find_last_not_of('/', slash);
    std::string folder = end == std::string::npos ? "/" : path.substr(0, end + 1);
    return {folder, path.substr(slash + 1)};
}

int openPathFolder(const std::string& path) {
    return open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int openBelow(int parentFd, const std::string& name, int flags) {
    flags |= O_NOFOLLOW | O_CLOEXEC;
    int fd = openStrictly(parentFd, name.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = openStrictly(parentFd, name.c_str(), flags);
    return fd;
}

int openFolderBelow(int parentFd, const std::string& name) {
    return openBelow(parentFd, name, O_RDONLY | O_DIRECTORY);
}

std::optional<std::vector<FolderEntry>> listFolder(int folderFd) {
    if (lseek(folderFd, 0, SEEK_SET) < 0) return std::nullopt;
    static thread_local std::vector<char> buffer(LISTING_BUFFER);
    std::vector<FolderEntry> names;
    for (;;) {
        ssize_t got = getdents64(folderFd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return names;
        for (ssize_t at = 0; at < got;) {
            auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            if (!isDotOrDotDot(entry->d_name)) {
                names.push_back({entry->d_name, kindOfEntry(entry->d_type)});
            }
            at += entry->d_reclen;
        }
    }
}

bool removeTreeAt(int parentFd, const std::string& name) {
    removeEntry(parentFd, name.c_str(), 0);
    struct stat st;
    return fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

int renameNoReplace(int fromFd, const std::string& from, int toFd, const std::string& to) {
    if (renameat2(fromFd, from.c_str(), toFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // The file system does not know the flag: a second name, then the first one removed; where
    // it has no second names either, a plain rename once the name is seen free.
    if (linkat(fromFd, from.c_str(), toFd, to.c_str(), 0) == 0) {
        unlinkat(fromFd, from.c_str(), 0);
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    struct stat st;
    if (fstatat(toFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return renameat(fromFd, from.c_str(), toFd, to.c_str()) == 0 ? 0 : errno;
}

bool liesInside(int folderFd, uint64_t device, uint64_t inode) {
    Descriptor here(openat(folderFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int depth = 0; here.valid() && depth < REMOVE_DEPTH_MAX; ++depth) {
        struct stat st;
        if (fstat(here.get(), &st) != 0) return false;
        if (st.st_dev == device && st.st_ino == inode) return true;
        Descriptor parent(openat(here.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat up;
        if (!parent.valid() || fstat(parent.get(), &up) != 0) return false;
        if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) return false;  // the root
        here = std::move(parent);
    }
    return false;
}

}  // namespace tw::platform
