// The file-copy service on Linux.
//
// Data: FICLONE when cloning is asked for, else copy_file_range in chunks (sendfile, then
// read/write where the kernel refuses it), only over the data segments of a sparse file so that
// holes stay holes. A file whose stated size is wrong (procfs states 0, sysfs 4096) is read to
// its real end, as `cp` reads it. Each regular file is written as an unnamed O_TMPFILE and linked
// in at its name once complete (a hidden name renamed without replacing where the file system has
// no unnamed files).
// Metadata: every extended attribute (POSIX ACLs are the system.posix_acl_* attributes), owner
// where permitted, mode, and access and modification times to the nanosecond. Items that cannot be
// opened (links, nodes) are reached as /proc/self/fd/FOLDER/NAME, a path relative to the folder
// descriptor that is never looked up from the root.
#include "platform/copyfile/copyfile.h"
#include "platform/copyfile/readahead.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tw::platform {

namespace {

// Bytes between two progress calls: large enough to cost nothing, small enough that a stop lands
// within a few milliseconds on a local disk.
constexpr size_t COPY_CHUNK = 8u << 20;
// read/write buffer: larger buffers measured slower here.
constexpr size_t READ_WRITE_BUFFER = 128u << 10;
// Folders kept open to find the copies of files with several names (the destination folders of
// the items that held such files).
constexpr size_t LINK_ROOTS_MAX = 1024;
// Bytes of an item's name kept in the hidden name it is built under.
constexpr size_t HIDDEN_NAME_KEEP = 200;
constexpr int HIDDEN_NAME_ATTEMPTS = 1000;

std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

std::string procPath(int folderFd, const std::string& name) {
    return procPath(folderFd) + "/" + name;
}

// An entry: a name in an open folder.
struct Place {
    int folder;
    const std::string& name;
};

// ---- files with several names ---------------------------------------------------------------

// The copies made of files that have several names, so that another name of the same file becomes
// another name of the copy, as `cp -a` keeps them. A copy is found again from a folder kept open
// (the destination folder of its item) through its path below it, walked without following links.
class HardLinks {
  public:
    // Makes `to` another name of the copy made earlier of the file `source`; false when there is
    // none, or it is gone or was replaced since.
    bool linkToEarlier(const struct stat& source, Place to) const {
        auto found = copies_.find({source.st_dev, source.st_ino});
        if (found == copies_.end()) return false;
        const Copy& copy = found->second;
        Descriptor folder(openat(roots_[copy.root].get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        std::string rest = copy.path;
        for (size_t slash; folder.valid() && (slash = rest.find('/')) != std::string::npos;) {
            folder = Descriptor(openat(folder.get(), rest.substr(0, slash).c_str(),
                                       O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            rest.erase(0, slash + 1);
        }
        struct stat now;
        if (!folder.valid() ||
            fstatat(folder.get(), rest.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            now.st_dev != copy.dev || now.st_ino != copy.ino) {
            return false;
        }
        return linkat(folder.get(), rest.c_str(), to.folder, to.name.c_str(), 0) == 0;
    }

    // Notes that `copyFd` (at `path` below the open folder `rootFd`) is the copy of `source`.
    void remember(const struct stat& source, int rootFd, std::string path, int copyFd) {
        struct stat root, copy;
        if (fstat(rootFd, &root) != 0 || fstat(copyFd, &copy) != 0) return;
        auto known = rootIndex_.find({root.st_dev, root.st_ino});
        size_t index;
        if (known != rootIndex_.end()) {
            index = known->second;
        } else {
            if (roots_.size() >= LINK_ROOTS_MAX) return;
            Descriptor kept(openat(rootFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!kept.valid()) return;
            index = roots_.size();
            roots_.push_back(std::move(kept));
            rootIndex_[{root.st_dev, root.st_ino}] = index;
        }
        copies_[{source.st_dev, source.st_ino}] = {index, std::move(path), copy.st_dev,
                                                   copy.st_ino};
    }

  private:
    struct Copy {
        size_t root;
        std::string path;  // below the root, no leading slash
        dev_t dev;
        ino_t ino;
    };
    std::map<std::pair<dev_t, ino_t>, Copy> copies_;
    std::vector<Descriptor> roots_;
    std::map<std::pair<dev_t, ino_t>, size_t> rootIndex_;
};

// ---- one item's walk ------------------------------------------------------------------------

// What a copier keeps from one copy to the next.
struct Memory {
    HardLinks links;
    // (source device, destination device) pairs whose file systems cannot share blocks.
    std::set<std::pair<dev_t, dev_t>> cloneRefused;
    mode_t umask = 022;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct Walk {
    const CopyOptions& options;
    const CopyProgress& progress;
    Memory& memory;
    HardLinks& links = memory.links;
    dev_t targetDevice = 0;          // where the copies are made
    ReadAhead* readAhead = nullptr;  // while a folder item is copied, when asked for
    int root = -1;                   // the folder hard-link paths start from
    struct stat built {};            // a folder item: the folder its copy is built in
    // New files made there get exactly this process's owner and group and the mode asked less
    // the umask: no set-group-ID folder, no default access list.
    bool plainTarget = false;
    std::vector<const std::string*> path;  // names from `root` down to the folder being filled

    bool status(CopyStage stage, const std::string& name, ItemKind kind, int64_t bytes) const {
        return !progress || progress(CopyStatus{stage, name, kind, bytes});
    }
    std::string pathBelowRoot(const std::string& name) const {
        std::string joined;
        for (const std::string* folder : path)
            joined += *folder + "/";
        return joined + name;
    }
};

// ---- extended attributes ----------------------------------------------------------------------

// An attribute the destination cannot hold (no support, or a namespace reserved to the system) is
// skipped, as `cp -a` does; running out of room or an I/O error fails the copy.
bool skippableXattrError(int error) {
    return error == ENOTSUP || error == EPERM || error == EACCES || error == E2BIG ||
           error == ERANGE;
}

// Attribute calls on a descriptor, or on a path whose final link is not followed.
struct XattrTarget {
    int fd;
    std::string path;

    ssize_t list(char* buf, size_t size) const {
        return fd >= 0 ? flistxattr(fd, buf, size) : llistxattr(path.c_str(), buf, size);
    }
    ssize_t get(const char* name, void* buf, size_t size) const {
        return fd >= 0 ? fgetxattr(fd, name, buf, size) : lgetxattr(path.c_str(), name, buf, size);
    }
    int set(const char* name, const void* value, size_t size) const {
        return fd >= 0 ? fsetxattr(fd, name, value, size, 0)
                       : lsetxattr(path.c_str(), name, value, size, 0);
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

int copyXattrs(const XattrTarget& source, const XattrTarget& target) {
    for (const std::string& name : xattrNames(source)) {
        ssize_t size = source.get(name.c_str(), nullptr, 0);
        if (size < 0) continue;  // removed in between
        std::string value(static_cast<size_t>(size), '\0');
        size = source.get(name.c_str(), value.data(), value.size());
        if (size < 0) continue;
        if (target.set(name.c_str(), value.data(), static_cast<size_t>(size)) != 0 &&
            !skippableXattrError(errno)) {
            return errno;
        }
    }
    return 0;
}

// ---- status data ------------------------------------------------------------------------------

bool ownerRefused(int error) {
    return error == EPERM || error == EINVAL;
}

// Attributes, then owner (where permitted), mode and times, onto an open file or folder. The
// attributes go first: writing user attributes needs write permission, which the final mode may
// take away; the owner before the mode, since a change of owner clears set-id bits.
int copyMetadata(int from, int to, const struct stat& st) {
    if (int error = copyXattrs({from, {}}, {to, {}})) return error;
    if (fchown(to, st.st_uid, st.st_gid) != 0 && !ownerRefused(errno)) return errno;
    if (fchmod(to, st.st_mode & 07777) != 0) return errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return futimens(to, times) == 0 ? 0 : errno;
}

int copyNodeStatus(Place to, int made, const struct stat& st);

// The same onto a link or node just made at `to`, which cannot be opened for it: through a
// descriptor that only names it (O_PATH) and its /proc path.
int copyNodeMetadata(Place from, Place to, int made, const struct stat& st) {
    int error =
        copyXattrs({-1, procPath(from.folder, from.name)}, {-1, procPath(to.folder, to.name)});
    if (error != 0) return error;
    return copyNodeStatus(to, made, st);
}

// Owner, mode and times onto a link or node, through `made`, a descriptor that only names it.
int copyNodeStatus(Place to, int made, const struct stat& st) {
    if (fchownat(made, "", st.st_uid, st.st_gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0 &&
        !ownerRefused(errno)) {
        return errno;
    }
    if (!S_ISLNK(st.st_mode) && chmod(procPath(made).c_str(), st.st_mode & 07777) != 0) {
        // Without /proc: by name, the node having just been checked to be the one made.
        if (errno != ENOENT || fchmodat(to.folder, to.name.c_str(), st.st_mode & 07777, 0) != 0) {
            return errno;
        }
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (utimensat(made, "", times, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0) return 0;
    if (errno != EINVAL) return errno;  // a kernel that does not take an empty path here
    return utimensat(to.folder, to.name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// ---- data ---------------------------------------------------------------------------------------

enum class Mover { CopyRange, SendFile, ReadWrite };

bool kernelRefusedCopy(int error) {
    return error == EXDEV || error == EOPNOTSUPP || error == ENOSYS || error == EPERM ||
           error == EINVAL || error == EBADF;
}

// The data of one regular file, from one descriptor to the other at the same offsets.
class DataCopy {
  public:
    DataCopy(Walk& walk, const std::string& name, int in, int out)
        : walk_(walk), name_(name), in_(in), out_(out) {}

    // 0, ECANCELED when the progress callback stopped it, or the error of a failed call.
    int run(const struct stat& st) {
        if (walk_.options.clone && cloned(st)) {
            copied_ = st.st_size;
            return reported();
        }
        int error = 0;
        if (st.st_size == 0) {
            // Stated empty: files of procfs and the like state 0 and hold more.
            mover_ = Mover::ReadWrite;
            error = range(0, std::numeric_limits<off_t>::max());
        } else if (st.st_blocks * 512 < st.st_size) {
            error = sparse(st.st_size);  // fewer blocks than bytes: holes worth keeping
        } else {
            error = range(0, st.st_size);
        }
        return error != 0 ? error : reported();
    }

  private:
    // Shares the blocks; a pair of file systems that cannot is not asked again.
    bool cloned(const struct stat& st) {
        std::pair<dev_t, dev_t> devices{st.st_dev, walk_.targetDevice};
        if (walk_.memory.cloneRefused.count(devices) != 0) return false;
        if (ioctl(out_, FICLONE, in_) == 0) return true;
        if (errno == EOPNOTSUPP || errno == EXDEV || errno == EINVAL || errno == ENOTTY) {
            walk_.memory.cloneRefused.insert(devices);
        }
        return false;
    }

    int reported() const {
        return walk_.status(CopyStage::FileData, name_, ItemKind::File, copied_) ? 0 : ECANCELED;
    }

    // Copies up to `length` bytes at `offset` with the current mover, stepping down to a plainer
    // one when the kernel refuses. Bytes copied (0 at the source's end), or -1 with errno.
    ssize_t move(off_t offset, size_t length) {
        if (mover_ == Mover::CopyRange) {
            loff_t inOffset = offset, outOffset = offset;
            ssize_t n = copy_file_range(in_, &inOffset, out_, &outOffset, length, 0);
            if (n >= 0 || !kernelRefusedCopy(errno)) return n;
            mover_ = Mover::SendFile;
        }
        if (mover_ == Mover::SendFile) {
            off_t inOffset = offset;
            if (lseek(out_, offset, SEEK_SET) < 0) return -1;
            ssize_t n = sendfile(out_, in_, &inOffset, length);
            if (n >= 0 || !kernelRefusedCopy(errno)) return n;
            mover_ = Mover::ReadWrite;
        }
        static thread_local std::vector<char> buffer(READ_WRITE_BUFFER);
        ssize_t n = pread(in_, buffer.data(), std::min(length, buffer.size()), offset);
        if (n <= 0) return n;
        for (ssize_t written = 0; written < n;) {
            ssize_t w = pwrite(out_, buffer.data() + written, static_cast<size_t>(n - written),
                               offset + written);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return -1;
            if (w == 0) {
                errno = EIO;
                return -1;
            }
            written += w;
        }
        return n;
    }

    // Copies [start, end), or up to the source's end when it comes first (`ended_` is then set):
    // a file that shrank, or whose stated size was more than it holds, is copied as it is.
    int range(off_t start, off_t end) {
        size_t sinceStatus = 0;
        for (off_t at = start; at < end;) {
            size_t want = static_cast<size_t>(std::min<off_t>(end - at, COPY_CHUNK));
            // The disk reads the next chunk while this one is written.
            if (end - at > static_cast<off_t>(COPY_CHUNK)) {
                posix_fadvise(in_, at + static_cast<off_t>(want), COPY_CHUNK, POSIX_FADV_WILLNEED);
            }
            ssize_t n = move(at, want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0 && mover_ != Mover::ReadWrite) {
                mover_ = Mover::ReadWrite;  // the kernel copied nothing: read it ourselves
                continue;
            }
            if (n == 0) {
                ended_ = true;
                return 0;
            }
            at += n;
            copied_ += n;
            sinceStatus += static_cast<size_t>(n);
            if (sinceStatus >= COPY_CHUNK) {
                sinceStatus = 0;
                if (int error = reported()) return error;
            }
        }
        return 0;
    }

    // Copies the data segments, leaving the holes as holes, and sets the length.
    int sparse(off_t size) {
        for (off_t at = 0; at < size;) {
            off_t data = lseek(in_, at, SEEK_DATA);
            if (data < 0 && errno == ENXIO) break;  // only a hole is left
            off_t hole = size;
            if (data < 0) {
                data = at;  // no hole support: all of it is data
            } else {
                hole = lseek(in_, data, SEEK_HOLE);
                if (hole < 0 || hole > size) hole = size;
            }
            if (int error = range(data, hole)) return error;
            if (ended_) return 0;
            at = hole;
        }
        return ftruncate(out_, size) == 0 ? 0 : errno;
    }

    Walk& walk_;
    const std::string& name_;
    int in_, out_;
    Mover mover_ = Mover::CopyRange;
    int64_t copied_ = 0;
    bool ended_ = false;
};

// ---- new files ----------------------------------------------------------------------------------

std::atomic<int> hiddenCounter{0};

// A name beside `name` that a file manager hides and that tells what it will become.
std::string hiddenName(const std::string& name) {
    return "." + name.substr(0, HIDDEN_NAME_KEEP) + ".tw-" + std::to_string(getpid()) + "-" +
           std::to_string(hiddenCounter.fetch_add(1));
}

// How an unnamed file gets its name: by its descriptor (needs CAP_DAC_READ_SEARCH), or through
// /proc. Found out with the first file, then kept.
enum class LinkWay { Unknown, Descriptor, Proc };
std::atomic<LinkWay> linkWay{LinkWay::Unknown};

// A regular file being written: unnamed until published, or under a hidden name in the folder
// where the file system has no unnamed files.
class NewFile {
  public:
    // 0 or the error. `mode`: the permissions asked for (less the umask).
    int create(Place to, mode_t mode) {
        fd_ = Descriptor(openat(to.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (fd_.valid()) return 0;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
        for (int attempt = 0; attempt < HIDDEN_NAME_ATTEMPTS; ++attempt) {
            hidden_ = hiddenName(to.name);
            fd_ = Descriptor(openat(to.folder, hidden_.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd_.valid()) return 0;
            if (errno != EEXIST) break;
        }
        hidden_.clear();
        return errno;
    }
    int fd() const { return fd_.get(); }

    // Gives the file its name, never replacing an item there (EEXIST). 0 or the error.
    int publish(Place to) {
        if (!hidden_.empty()) {
            int error = renameNoReplace(to.folder, hidden_, to.folder, to.name);
            if (error == 0) hidden_.clear();
            return error;
        }
        if (linkWay.load() != LinkWay::Proc) {
            if (linkat(fd_.get(), "", to.folder, to.name.c_str(), AT_EMPTY_PATH) == 0) {
                linkWay.store(LinkWay::Descriptor);
                return 0;
            }
            if (errno != ENOENT || linkWay.load() == LinkWay::Descriptor) return errno;
        }
        if (linkat(AT_FDCWD, procPath(fd_.get()).c_str(), to.folder, to.name.c_str(),
                   AT_SYMLINK_FOLLOW) != 0) {
            return errno;
        }
        linkWay.store(LinkWay::Proc);
        return 0;
    }

    // Removes what is left of a file that was not published.
    void discard(Place to) {
        if (!hidden_.empty()) unlinkat(to.folder, hidden_.c_str(), 0);
        hidden_.clear();
    }

  private:
    Descriptor fd_;
    std::string hidden_;
};

// ---- entries ------------------------------------------------------------------------------------

int copyEntry(Walk& walk, Place from, Place to, std::optional<ItemKind> listed);

ItemKind kindOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return ItemKind::Folder;
    if (S_ISREG(st.st_mode)) return ItemKind::File;
    if (S_ISLNK(st.st_mode)) return ItemKind::Link;
    return ItemKind::Other;
}

int entryDone(const Walk& walk, const std::string& name, const struct stat& st) {
    // The entry is complete whatever the answer: the next entry's start asks again.
    walk.status(CopyStage::EntryDone, name, kindOf(st), S_ISREG(st.st_mode) ? st.st_size : 0);
    return 0;
}

int copyKnownEntry(Walk& walk, Place from, Place to, const struct stat& st);

// Attributes, owner, mode and times onto a new file made with `made` permissions: the owner and
// the mode are left as they were made when they are already right.
int copyFileMetadata(const Walk& walk, int from, int to, const struct stat& st, mode_t made) {
    bool ownerAsMade =
        walk.plainTarget && st.st_uid == walk.memory.uid && st.st_gid == walk.memory.gid;
    if (ownerAsMade && made == (st.st_mode & 07777)) {
        if (int error = copyXattrs({from, {}}, {to, {}})) return error;
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        return futimens(to, times) == 0 ? 0 : errno;
    }
    return copyMetadata(from, to, st);
}

int copyFile(Walk& walk, Place from, Place to) {
    Descriptor in(openBelow(from.folder, from.name, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!in.valid()) return errno;
    struct stat st;
    if (fstat(in.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) {
        in = Descriptor();
        return copyKnownEntry(walk, from, to, st);  // no longer a file: copied as it is now
    }
    if (walk.readAhead) walk.readAhead->reached(st.st_size);
    if (st.st_nlink > 1 && walk.links.linkToEarlier(st, to)) return entryDone(walk, to.name, st);
    // Writable by its owner while attributes are written; else as it will be.
    mode_t asked = walk.options.metadata ? (st.st_mode & 0777) | S_IWUSR : 0600;
    NewFile out;
    if (int error = out.create(to, asked)) return error;
    int error = DataCopy(walk, to.name, in.get(), out.fd()).run(st);
    if (error == 0 && walk.options.metadata) {
        error = copyFileMetadata(walk, in.get(), out.fd(), st, asked & ~walk.memory.umask);
    }
    if (error == 0) error = out.publish(to);
    if (error != 0) {
        out.discard(to);
        return error;
    }
    if (st.st_nlink > 1 && walk.root >= 0) {
        walk.links.remember(st, walk.root, walk.pathBelowRoot(to.name), out.fd());
    }
    return entryDone(walk, to.name, st);
}

// Metadata onto the link or node just made at `to`; removes it again on failure.
int finishNode(const Walk& walk, Place from, Place to, const struct stat& st) {
    Descriptor made(openat(to.folder, to.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!made.valid()) return errno;
    struct stat now;
    if (fstat(made.get(), &now) != 0) return errno;
    if ((now.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) return EEXIST;  // not ours any more
    int error = walk.options.metadata ? copyNodeMetadata(from, to, made.get(), st) : 0;
    if (error == 0) return entryDone(walk, to.name, st);
    unlinkat(to.folder, to.name.c_str(), 0);
    return error;
}

int copyLink(const Walk& walk, Place from, Place to, const struct stat& st) {
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    ssize_t n = readlinkat(from.folder, from.name.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    target.resize(static_cast<size_t>(n));
    if (symlinkat(target.c_str(), to.folder, to.name.c_str()) != 0) return errno;
    return finishNode(walk, from, to, st);
}

// FIFOs, sockets and device nodes: a new node of the same kind.
int copyNode(const Walk& walk, Place from, Place to, const struct stat& st) {
    if (mknodat(to.folder, to.name.c_str(), st.st_mode & (S_IFMT | 07777), st.st_rdev) != 0) {
        return errno;
    }
    return finishNode(walk, from, to, st);
}

// Notes the folder a folder item is built in, and whether files made there come out plain.
bool examineBuilt(Walk& walk, int target) {
    if (fstat(target, &walk.built) != 0) return false;
    walk.targetDevice = walk.built.st_dev;
    bool defaultAcl = fgetxattr(target, "system.posix_acl_default", nullptr, 0) > 0;
    walk.plainTarget = !(walk.built.st_mode & S_ISGID) && !defaultAcl &&
                       walk.built.st_uid == walk.memory.uid && walk.built.st_gid == walk.memory.gid;
    return true;
}

// Fills the new folder `to` (made, and made with mode 0700, by the caller) with the entries of the
// folder `from`, then gives it the folder's metadata. `top`: the item's own folder.
int copyFolder(Walk& walk, Place from, Place to, bool top) {
    Descriptor source(openFolderBelow(from.folder, from.name));
    if (!source.valid()) return errno;
    struct stat st;
    if (fstat(source.get(), &st) != 0) return errno;
    if (!top && mkdirat(to.folder, to.name.c_str(), 0700) != 0) return errno;
    Descriptor target(openFolderBelow(to.folder, to.name));
    if (!target.valid()) return errno;
    // A folder copied into itself would list its own copy again and again: refused, as a move
    // into itself is refused. Checked once the copy was made, so that roll-back removes only it.
    if (top && liesInside(target.get(), st.st_dev, st.st_ino)) return EINVAL;
    if (top && !examineBuilt(walk, target.get())) return errno;
    auto names = listFolder(source.get());
    if (!names) return EACCES;
    if (top) {
        walk.root = target.get();
    } else {
        walk.path.push_back(&to.name);
    }
    int error = 0;
    for (const FolderEntry& entry : *names) {
        error = copyEntry(walk, {source.get(), entry.name}, {target.get(), entry.name}, entry.kind);
        if (error != 0) break;
    }
    if (top) {
        walk.root = -1;
    } else {
        walk.path.pop_back();
    }
    if (error != 0 || !walk.options.metadata) return error;
    return copyMetadata(source.get(), target.get(), st);
}

int copyKnownEntry(Walk& walk, Place from, Place to, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return copyFolder(walk, from, to, false);
    if (S_ISREG(st.st_mode)) return copyFile(walk, from, to);
    if (S_ISLNK(st.st_mode)) return copyLink(walk, from, to, st);
    return copyNode(walk, from, to, st);
}

// Examines the entry `from` and tells the progress callback that it starts, which may stop the
// copy before anything is made (a stop wins over a failed examination). 0 or the error.
int startEntry(const Walk& walk, Place from, struct stat& st) {
    int error = fstatat(from.folder, from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    ItemKind kind = error == 0 ? kindOf(st) : ItemKind::Other;
    if (!walk.status(CopyStage::EntryStart, from.name, kind, 0)) return ECANCELED;
    return error;
}

// `listed`: the entry's kind as its folder's listing gave it, when it did. A file or folder is
// then examined once opened; anything else right away.
int copyEntry(Walk& walk, Place from, Place to, std::optional<ItemKind> listed) {
    if (listed == ItemKind::File || listed == ItemKind::Folder) {
        if (!walk.status(CopyStage::EntryStart, from.name, *listed, 0)) return ECANCELED;
        if (*listed == ItemKind::File) return copyFile(walk, from, to);
        return copyFolder(walk, from, to, false);
    }
    struct stat st;
    if (int error = startEntry(walk, from, st)) return error;
    return copyKnownEntry(walk, from, to, st);
}

// A folder item: built under a hidden name beside its destination, renamed into place once
// complete, so that nothing partial ever stands at the destination.
int copyFolderItem(Walk& walk, Place from, Place to, std::unique_ptr<ReadAhead> readAhead) {
    std::string hidden;
    for (int attempt = 0; attempt < HIDDEN_NAME_ATTEMPTS && hidden.empty(); ++attempt) {
        std::string name = hiddenName(to.name);
        if (mkdirat(to.folder, name.c_str(), 0700) == 0) {
            hidden = std::move(name);
        } else if (errno != EEXIST) {
            return errno;
        }
    }
    if (hidden.empty()) return EEXIST;
    if (!readAhead && walk.options.readAhead) {
        readAhead = std::make_unique<ReadAhead>(from.folder, from.name);
    }
    walk.readAhead = readAhead.get();
    int error = copyFolder(walk, from, {to.folder, hidden}, true);
    walk.readAhead = nullptr;
    readAhead.reset();  // stops it before the copy is named or rolled back
    if (error == 0) {
        // Only the folder built is given the name, never what may have been put in its place.
        struct stat now;
        if (fstatat(to.folder, hidden.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            now.st_dev != walk.built.st_dev || now.st_ino != walk.built.st_ino) {
            return ENOENT;
        }
        error = renameNoReplace(to.folder, hidden, to.folder, to.name);
    }
    if (error != 0) removeTreeAt(to.folder, hidden);
    return error;
}

// The item `from` to the new entry `toName` of `toFolder`; `toFolderError`: the error that kept
// that folder from being opened, reported once the source has been examined.
int copyTopItem(Walk& walk, Place from, int toFolder, int toFolderError, const std::string& toName,
                std::unique_ptr<ReadAhead> readAhead = nullptr) {
    struct stat st;
    if (int error = startEntry(walk, from, st)) return error;
    if (toFolderError != 0) return toFolderError;
    struct stat existing;
    if (toName == "." || toName == ".." ||
        fstatat(toFolder, toName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    Place to{toFolder, toName};
    if (S_ISDIR(st.st_mode)) return copyFolderItem(walk, from, to, std::move(readAhead));
    // A single entry that is not a folder leaves nothing behind when it fails.
    walk.root = toFolder;
    struct stat folder;
    if (fstat(toFolder, &folder) == 0) walk.targetDevice = folder.st_dev;
    return copyKnownEntry(walk, from, to, st);
}

// Each level of a folder being copied holds two descriptors: let deep trees have room.
void raiseDescriptorLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

struct FileCopier::State {
    CopyOptions options;
    Memory memory;
    // The read-ahead of the first folder measured, started while the tree is measured, and the
    // path it reads ahead for: the copy of that path goes on with it.
    std::string earlyPath;
    std::unique_ptr<ReadAhead> early;
};

FileCopier::FileCopier(CopyOptions options) : state_(new State{options, {}, {}, {}}) {
    raiseDescriptorLimit();
    state_->memory.umask = umask(0);
    umask(state_->memory.umask);
    state_->memory.uid = geteuid();
    state_->memory.gid = getegid();
}

FileCopier::~FileCopier() = default;

int FileCopier::copyItem(const std::string& from, const std::string& to,
                         const CopyProgress& progress) {
    Walk walk{state_->options, progress, state_->memory};
    PathParts source = splitPath(from);
    PathParts target = splitPath(to);
    Descriptor sourceFolder(openPathFolder(source.folder));
    if (!sourceFolder.valid()) {
        // Nothing to examine: a stop still wins, as it does over a failed examination.
        int error = errno;
        bool goOn = walk.status(CopyStage::EntryStart, source.name, ItemKind::Other, 0);
        return goOn ? error : ECANCELED;
    }
    Descriptor targetFolder(openPathFolder(target.folder));
    int targetError = targetFolder.valid() ? 0 : errno;
    std::unique_ptr<ReadAhead> early = std::move(state_->early);
    if (state_->earlyPath != from) early.reset();
    return copyTopItem(walk, {sourceFolder.get(), source.name}, targetFolder.get(), targetError,
                       target.name, std::move(early));
}

int FileCopier::copyItemAt(int fromFolder, const std::string& fromName, int toFolder,
                           const std::string& toName, const CopyProgress& progress) {
    Walk walk{state_->options, progress, state_->memory};
    return copyTopItem(walk, {fromFolder, fromName}, toFolder, 0, toName);
}

int copyMetadataOnto(const std::string& from, const std::string& to, MetadataParts parts) {
    PathParts source = splitPath(from), target = splitPath(to);
    Descriptor sourceFolder(openPathFolder(source.folder));
    Descriptor targetFolder(openPathFolder(target.folder));
    if (!sourceFolder.valid() || !targetFolder.valid()) return errno;
    struct stat st;
    if (fstatat(sourceFolder.get(), source.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    Place fromPlace{sourceFolder.get(), source.name}, toPlace{targetFolder.get(), target.name};
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
        Descriptor in(openBelow(fromPlace.folder, fromPlace.name, flags));
        Descriptor out(openBelow(toPlace.folder, toPlace.name, flags));
        if (!in.valid() || !out.valid()) return errno;
        if (parts.attributes) {
            if (int error = copyXattrs({in.get(), {}}, {out.get(), {}})) return error;
        }
        if (!parts.status) return 0;
        if (fchown(out.get(), st.st_uid, st.st_gid) != 0 && !ownerRefused(errno)) return errno;
        if (fchmod(out.get(), st.st_mode & 07777) != 0) return errno;
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        return futimens(out.get(), times) == 0 ? 0 : errno;
    }
    Descriptor made(openat(toPlace.folder, toPlace.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!made.valid()) return errno;
    if (parts.attributes) {
        int error = copyXattrs({-1, procPath(fromPlace.folder, fromPlace.name)},
                               {-1, procPath(toPlace.folder, toPlace.name)});
        if (error != 0) return error;
    }
    return parts.status ? copyNodeStatus(toPlace, made.get(), st) : 0;
}

void FileCopier::measure(const std::string& path, CopyTally& tally,
                         const std::function<bool()>& keepGoing) {
    if (!keepGoing()) return;
    PathParts parts = splitPath(path);
    Descriptor folder(openPathFolder(parts.folder));
    if (!folder.valid()) return;
    // The disk may fetch the first files' data while the tree is measured.
    struct stat st;
    if (state_->options.readAhead && state_->earlyPath.empty() &&
        fstatat(folder.get(), parts.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
        state_->earlyPath = path;
        state_->early = std::make_unique<ReadAhead>(folder.get(), parts.name);
    }
    measureTree(folder.get(), parts.name, tally, keepGoing);
}

}  // namespace tw::platform
