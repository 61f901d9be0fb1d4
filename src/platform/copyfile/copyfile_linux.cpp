// The file-copy service on Linux.
//
// Data: FICLONE when cloning is asked for, else copy_file_range in chunks (sendfile, then
// read/write where the kernel refuses it), only over the data segments of a sparse file so that
// holes stay holes. A regular file is written as an unnamed O_TMPFILE and linked in at `to` once
// complete, so a cancelled, failed or killed copy never leaves a partial file behind.
// Metadata: every extended attribute (POSIX ACLs are the system.posix_acl_* attributes), owner
// where permitted, mode, and access and modification times to the nanosecond.
#include "platform/copyfile/copyfile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tw::platform {

struct CopyfileState {
    copyfile_callback_t callback = nullptr;
    int64_t copied = 0;
};

copyfile_state_t copyfile_state_alloc() {
    return new CopyfileState;
}

void copyfile_state_free(copyfile_state_t state) {
    delete state;
}

int copyfile_state_set(copyfile_state_t state, int selector, const void* value) {
    if (!state || selector != COPYFILE_STATE_STATUS_CB) {
        errno = EINVAL;
        return -1;
    }
    state->callback = reinterpret_cast<copyfile_callback_t>(const_cast<void*>(value));
    return 0;
}

int copyfile_state_get(copyfile_state_t state, int selector, void* value) {
    if (!state || !value || selector != COPYFILE_STATE_COPIED) {
        errno = EINVAL;
        return -1;
    }
    *static_cast<int64_t*>(value) = state->copied;
    return 0;
}

namespace {

// Bytes between two status callbacks: large enough to cost nothing, small enough that a cancel
// lands within a few milliseconds on a local disk.
constexpr size_t COPY_CHUNK = 8u << 20;
// read/write buffer: larger buffers measured slower here.
constexpr size_t READ_WRITE_BUFFER = 128u << 10;

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ < 0) return;
        int error = errno;  // keep the error that made the caller give up
        close(fd_);
        errno = error;
    }
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Returns -1 with errno set, for the error paths.
int fail(int error) {
    errno = error;
    return -1;
}

struct Job {
    copyfile_state_t state;
    const char* from;
    const char* to;

    // False when the callback asked to stop.
    bool status(int stage) const {
        if (!state || !state->callback) return true;
        return state->callback(COPYFILE_COPY_DATA, stage, state, from, to, nullptr) !=
               COPYFILE_QUIT;
    }
    void addCopied(int64_t bytes) const {
        if (state) state->copied += bytes;
    }
};

// --- extended attributes -------------------------------------------------------------------------

bool isAclName(const std::string& name) {
    return name.rfind("system.posix_acl_", 0) == 0;
}

// An attribute the destination cannot hold (no support, or a namespace reserved to the system) is
// skipped, as `cp -a` does; running out of room or an I/O error fails the copy.
bool skippableXattrError(int error) {
    return error == ENOTSUP || error == EPERM || error == EACCES || error == E2BIG ||
           error == ERANGE;
}

// Attribute calls on a descriptor, or on a path without following a final link.
struct XattrTarget {
    int fd;
    const char* path;

    ssize_t list(char* buf, size_t size) const {
        return fd >= 0 ? flistxattr(fd, buf, size) : llistxattr(path, buf, size);
    }
    ssize_t get(const char* name, void* buf, size_t size) const {
        return fd >= 0 ? fgetxattr(fd, name, buf, size) : lgetxattr(path, name, buf, size);
    }
    int set(const char* name, const void* value, size_t size) const {
        return fd >= 0 ? fsetxattr(fd, name, value, size, 0)
                       : lsetxattr(path, name, value, size, 0);
    }
};

std::vector<std::string> xattrNames(const XattrTarget& source) {
    for (;;) {
        ssize_t size = source.list(nullptr, 0);
        if (size <= 0) return {};
        std::string buf(static_cast<size_t>(size), '\0');
        ssize_t got = source.list(buf.data(), buf.size());
        if (got < 0 && errno == ERANGE) continue;  // grew in between
        if (got < 0) return {};
        std::vector<std::string> names;
        for (size_t at = 0; at < static_cast<size_t>(got);) {
            std::string name(buf.c_str() + at);
            at += name.size() + 1;
            if (!name.empty()) names.push_back(std::move(name));
        }
        return names;
    }
}

int copyXattrs(const XattrTarget& source, const XattrTarget& target, uint32_t flags) {
    for (const std::string& name : xattrNames(source)) {
        bool wanted = isAclName(name) ? (flags & COPYFILE_ACL) : (flags & COPYFILE_XATTR);
        if (!wanted) continue;
        ssize_t size = source.get(name.c_str(), nullptr, 0);
        if (size < 0) continue;  // removed in between
        std::string value(static_cast<size_t>(size), '\0');
        size = source.get(name.c_str(), value.data(), value.size());
        if (size < 0) continue;
        if (target.set(name.c_str(), value.data(), static_cast<size_t>(size)) != 0 &&
            !skippableXattrError(errno)) {
            return -1;
        }
    }
    return 0;
}

// --- status data ---------------------------------------------------------------------------------

// Owner (where permitted), mode and times onto a descriptor, after the attributes: writing user
// attributes needs write permission, which the final mode may take away.
int applyStat(int fd, const struct stat& st) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM && errno != EINVAL) return -1;
    if (fchmod(fd, st.st_mode & 07777) != 0) return -1;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return futimens(fd, times);
}

// The same for an item reached by path that may not be opened (a link, a FIFO, a device node).
int applyStatAtPath(const char* path, const struct stat& st) {
    if (fchownat(AT_FDCWD, path, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno != EPERM && errno != EINVAL) {
        return -1;
    }
    if (!S_ISLNK(st.st_mode) && fchmodat(AT_FDCWD, path, st.st_mode & 07777, 0) != 0) return -1;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
}

int copyMetadata(const XattrTarget& source, const XattrTarget& target, const struct stat& st,
                 uint32_t flags) {
    if ((flags & (COPYFILE_XATTR | COPYFILE_ACL)) && copyXattrs(source, target, flags) != 0) {
        return -1;
    }
    if (!(flags & COPYFILE_STAT)) return 0;
    return target.fd >= 0 ? applyStat(target.fd, st) : applyStatAtPath(target.path, st);
}

// --- data ----------------------------------------------------------------------------------------

enum class Mover { CopyRange, SendFile, ReadWrite };

bool kernelRefusedCopy(int error) {
    return error == EXDEV || error == EOPNOTSUPP || error == ENOSYS || error == EPERM ||
           error == EINVAL || error == EBADF;
}

// Copies up to `length` bytes at `offset` from one descriptor to the other with the current mover,
// stepping down to a plainer mover when the kernel refuses. Returns bytes copied (0 at the source's
// end) or -1 with errno.
ssize_t moveBytes(Mover& mover, int in, int out, off_t offset, size_t length) {
    if (mover == Mover::CopyRange) {
        loff_t inOffset = offset, outOffset = offset;
        ssize_t n = copy_file_range(in, &inOffset, out, &outOffset, length, 0);
        if (n >= 0 || !kernelRefusedCopy(errno)) return n;
        mover = Mover::SendFile;
    }
    if (mover == Mover::SendFile) {
        off_t inOffset = offset;
        if (lseek(out, offset, SEEK_SET) < 0) return -1;
        ssize_t n = sendfile(out, in, &inOffset, length);
        if (n >= 0 || !kernelRefusedCopy(errno)) return n;
        mover = Mover::ReadWrite;
    }
    static thread_local std::vector<char> buffer(READ_WRITE_BUFFER);
    ssize_t n = pread(in, buffer.data(), std::min(length, buffer.size()), offset);
    if (n <= 0) return n;
    for (ssize_t written = 0; written < n;) {
        ssize_t w = pwrite(out, buffer.data() + written, static_cast<size_t>(n - written),
                           offset + written);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? -1 : fail(EIO);
        written += w;
    }
    return n;
}

// Copies [start, end) and calls the status callback after every chunk.
int copyRange(const Job& job, Mover& mover, int in, int out, off_t start, off_t end) {
    size_t sinceStatus = 0;
    for (off_t at = start; at < end;) {
        size_t want = static_cast<size_t>(std::min<off_t>(end - at, COPY_CHUNK));
        ssize_t n = moveBytes(mover, in, out, at, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 0;  // the source shrank: copy what there is
        at += n;
        job.addCopied(n);
        sinceStatus += static_cast<size_t>(n);
        if (sinceStatus >= COPY_CHUNK || at == end) {
            sinceStatus = 0;
            if (!job.status(COPYFILE_PROGRESS)) return fail(ECANCELED);
        }
    }
    return 0;
}

// Copies the data segments of the source, leaving its holes as holes, and sets the length.
int copySparseData(const Job& job, Mover& mover, int in, int out, const struct stat& st) {
    for (off_t at = 0; at < st.st_size;) {
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // only a hole is left
        if (data < 0) data = at;                // no hole support: all of it is data
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > st.st_size) hole = st.st_size;
        if (copyRange(job, mover, in, out, data, hole) != 0) return -1;
        at = hole;
    }
    return ftruncate(out, st.st_size);
}

int copyData(const Job& job, int in, int out, const struct stat& st, uint32_t flags) {
    if (!job.status(COPYFILE_START)) return fail(ECANCELED);
    if ((flags & COPYFILE_CLONE) && ioctl(out, FICLONE, in) == 0) {
        job.addCopied(st.st_size);
        return job.status(COPYFILE_PROGRESS) ? 0 : fail(ECANCELED);
    }
    Mover mover = Mover::CopyRange;
    // Fewer blocks than bytes: the file may have holes worth keeping.
    bool mayHaveHoles = st.st_blocks * 512 < st.st_size;
    int rc = mayHaveHoles ? copySparseData(job, mover, in, out, st)
                          : copyRange(job, mover, in, out, 0, st.st_size);
    if (rc != 0) return -1;
    return job.status(COPYFILE_FINISH) ? 0 : fail(ECANCELED);
}

// --- hard links ----------------------------------------------------------------------------------

// Files with several names that were copied by this process: (device, inode) of the source to the
// copy made for it, so that another name of the same file becomes another name of the copy.
struct CopiedFile {
    std::string path;
    dev_t dev;
    ino_t ino;
};
std::mutex linkedLock;
std::map<std::pair<dev_t, ino_t>, CopiedFile> linkedCopies;

bool linkToEarlierCopy(const struct stat& st, const char* to) {
    if (st.st_nlink < 2) return false;
    std::lock_guard guard(linkedLock);
    auto found = linkedCopies.find({st.st_dev, st.st_ino});
    if (found == linkedCopies.end()) return false;
    struct stat copy;
    const CopiedFile& earlier = found->second;
    if (lstat(earlier.path.c_str(), &copy) != 0 || copy.st_dev != earlier.dev ||
        copy.st_ino != earlier.ino) {
        return false;  // the earlier copy was removed or replaced since
    }
    return link(earlier.path.c_str(), to) == 0;
}

void rememberCopy(const struct stat& st, const char* to) {
    if (st.st_nlink < 2) return;
    struct stat copy;
    if (lstat(to, &copy) != 0) return;
    std::lock_guard guard(linkedLock);
    linkedCopies[{st.st_dev, st.st_ino}] = {to, copy.st_dev, copy.st_ino};
}

// --- items ---------------------------------------------------------------------------------------

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// Files larger than this are written as an unnamed file and linked in once complete, so that even a
// killed copy leaves nothing partial behind. Smaller files take one data call, too short a window
// to pay for the extra link (a third of the time of a small-file copy); they are created in place
// and removed again on failure.
constexpr off_t UNNAMED_FROM = COPY_CHUNK;

// The destination file: new and unnamed in the destination's folder when `unnamed` (falls back to a
// visible file where the file system cannot make one), else new at `to`. `visible` tells which.
int createDestination(const char* to, bool unnamed, bool& visible) {
    if (unnamed) {
        if (exists(to)) return fail(EEXIST);  // before copying gigabytes for nothing
        int fd = open(folderOf(to).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    }
    visible = true;
    return open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Gives the unnamed file its name; EEXIST when something appeared at `to` meanwhile.
int publish(int fd, const char* to) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    return linkat(fd, "", AT_FDCWD, to, AT_EMPTY_PATH);  // no /proc: needs CAP_DAC_READ_SEARCH
}

int copyRegularFile(const Job& job, int in, const struct stat& st, uint32_t flags) {
    bool visible = false;
    Descriptor out(createDestination(job.to, st.st_size >= UNNAMED_FROM, visible));
    if (!out.valid()) return -1;
    int rc = (flags & COPYFILE_DATA) ? copyData(job, in, out.get(), st, flags) : 0;
    if (rc == 0) rc = copyMetadata({in, job.from}, {out.get(), job.to}, st, flags);
    if (rc == 0 && !visible) rc = publish(out.get(), job.to);
    if (rc != 0 && visible) {
        int error = errno;
        unlink(job.to);
        errno = error;
    }
    return rc;
}

int copyFileItem(const Job& job, const struct stat& st, uint32_t copyFlags) {
    if (linkToEarlierCopy(st, job.to)) {
        job.addCopied(st.st_size);
        return 0;
    }
    // Reading for a copy is no use of the file: keep its access time where the process may.
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    Descriptor in(open(job.from, flags | O_NOATIME));
    if (!in.valid() && errno == EPERM) in.reset(open(job.from, flags));
    if (!in.valid()) return -1;
    if (copyRegularFile(job, in.get(), st, copyFlags) != 0) return -1;
    rememberCopy(st, job.to);
    return 0;
}

// Metadata onto a node just made at `to` by path (it cannot be opened); removes it on failure.
int finishNode(const Job& job, const struct stat& st, uint32_t flags) {
    if (copyMetadata({-1, job.from}, {-1, job.to}, st, flags) == 0) return 0;
    int error = errno;
    unlink(job.to);
    return fail(error);
}

int copyLink(const Job& job, const struct stat& st, uint32_t flags) {
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    ssize_t n = readlink(job.from, target.data(), target.size());
    if (n < 0) return -1;
    target.resize(static_cast<size_t>(n));
    if (symlink(target.c_str(), job.to) != 0) return -1;
    return finishNode(job, st, flags);
}

// FIFOs, sockets and device nodes: a new node of the same kind.
int copyNode(const Job& job, const struct stat& st, uint32_t flags) {
    if (mknod(job.to, st.st_mode & (S_IFMT | 07777), st.st_rdev) != 0) return -1;
    return finishNode(job, st, flags);
}

// Metadata only, onto an existing destination (a folder after its contents).
int copyMetadataOnly(const Job& job, const struct stat& st, uint32_t flags) {
    int noFollowSrc = (flags & COPYFILE_NOFOLLOW_SRC) ? O_NOFOLLOW : 0;
    int noFollowDst = (flags & COPYFILE_NOFOLLOW_DST) ? O_NOFOLLOW : 0;
    if (S_ISLNK(st.st_mode) || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
        return copyMetadata({-1, job.from}, {-1, job.to}, st, flags);
    }
    Descriptor in(open(job.from, O_RDONLY | O_CLOEXEC | O_NOCTTY | noFollowSrc));
    if (!in.valid()) return -1;
    Descriptor out(open(job.to, O_RDONLY | O_CLOEXEC | O_NOCTTY | noFollowDst));
    if (!out.valid()) return -1;
    return copyMetadata({in.get(), job.from}, {out.get(), job.to}, st, flags);
}

}  // namespace

int copyfile(const char* from, const char* to, copyfile_state_t state, uint32_t flags) {
    if (!from || !to) return fail(EINVAL);
    Job job{state, from, to};
    if (state) state->copied = 0;
    struct stat st;
    int rc = (flags & COPYFILE_NOFOLLOW_SRC) ? lstat(from, &st) : stat(from, &st);
    if (rc != 0) return -1;
    if (!(flags & COPYFILE_DATA)) return copyMetadataOnly(job, st, flags);
    // Data copies never replace anything, with or without COPYFILE_EXCL: every item is created
    // exclusively (O_EXCL, symlink, mknod), which also refuses a link at `to`.
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);  // folders are made by the caller
    if (S_ISREG(st.st_mode)) return copyFileItem(job, st, flags);
    if (S_ISLNK(st.st_mode)) return copyLink(job, st, flags);
    return copyNode(job, st, flags);
}

}  // namespace tw::platform
