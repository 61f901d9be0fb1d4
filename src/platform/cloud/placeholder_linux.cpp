// Placeholders as other commands see them: the cloud-only test, and the facts about one file that
// a download request needs. Kept apart from the downloads so that commands which only test for
// placeholders link nothing else.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/cloud/cloud.h"
#include "platform/cloud/files_linux.h"

namespace tw::platform {

namespace cloud {

namespace {

// The kernel's own file systems: their "files" are interfaces whose stated size says nothing of
// what a read gives (a 4096-byte setting that reads as 40 bytes), and reading some has effects.
bool kernelInterface(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case BPF_FS_MAGIC:
        case PSTOREFS_MAGIC:
        case EFIVARFS_MAGIC:
        case 0x62656570:  // configfs
            return true;
        default:
            return false;
    }
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ < 0) return;
    int error = errno;  // keep the error that made the caller give up
    close(fd_);
    errno = error;
}

int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

OpenedFile openRegularFile(int folder, const char* name, bool followLinks) {
    OpenedFile opened;
    // A path-only descriptor opens nothing: its status says what the item is before any real open.
    int noFollow = followLinks ? 0 : O_NOFOLLOW;
    Fd item(openat(folder, name, O_PATH | O_CLOEXEC | noFollow));
    if (!item.valid() || fstat(item.get(), &opened.st) != 0) {
        opened.error = errno;
        return opened;
    }
    if (!S_ISREG(opened.st.st_mode) || kernelInterface(item.get())) {
        opened.notRegular = true;
        return opened;
    }
    // Reopening through the descriptor's own entry opens that very file, whatever the name now
    // names; without /proc the name is opened again and must still give the same file.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    std::string self = "/proc/self/fd/" + std::to_string(item.get());
    opened.fd = Fd(open(self.c_str(), flags));
    if (!opened.fd.valid() && errno == ENOENT)
        opened.fd = Fd(openat(folder, name, flags | noFollow));
    if (!opened.fd.valid()) {
        opened.error = errno;
        return opened;
    }
    struct stat now;
    if (fstat(opened.fd.get(), &now) != 0 || now.st_dev != opened.st.st_dev ||
        now.st_ino != opened.st.st_ino) {
        opened.fd = Fd();
        opened.notRegular = true;
    }
    return opened;
}

}  // namespace cloud

bool isCloudOnly(const std::string& path, bool followLinks) {
    // Most files carry no such attribute: that one call answers for them.
    ssize_t size = followLinks ? getxattr(path.c_str(), CLOUD_SOURCE_XATTR, nullptr, 0)
                               : lgetxattr(path.c_str(), CLOUD_SOURCE_XATTR, nullptr, 0);
    if (size < 0) return false;
    struct stat st;
    int rc = followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    return rc == 0 && S_ISREG(st.st_mode);
}

int64_t statedSize(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_size;
}

std::optional<int64_t> availableCapacityFor(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    struct statvfs vfs;
    if (statvfs(folder.c_str(), &vfs) != 0) return std::nullopt;
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

std::optional<int> readFirstByte(const std::string& path) {
    cloud::OpenedFile file = cloud::openRegularFile(AT_FDCWD, path.c_str(), false);
    if (file.notRegular) return std::nullopt;
    if (!file.fd.valid()) return file.error;
    char byte;
    ssize_t n;
    do {
        n = read(file.fd.get(), &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    return std::nullopt;
}

}  // namespace tw::platform
