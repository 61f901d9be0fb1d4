// Bookmarks on Linux: kernel file handles (name_to_handle_at / open_by_handle_at) with a bounded
// search by inode number for processes that may not open handles (that needs
// CAP_DAC_READ_SEARCH).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

#include "platform/bookmark/bookmark.h"
#include "platform/bookmark/volume.h"
#include "platform/fspath/fspath.h"

namespace tw::platform {
namespace {

constexpr size_t HANDLE_BYTES_MAX = MAX_HANDLE_SZ;

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

std::unique_ptr<file_handle, void (*)(void*)> newHandle() {
    auto* handle =
        static_cast<file_handle*>(std::calloc(1, sizeof(file_handle) + HANDLE_BYTES_MAX));
    handle->handle_bytes = HANDLE_BYTES_MAX;
    return {handle, std::free};
}

// The handle of the item `name` in `folderFd` (never following a link); empty where the file
// system gives none.
FileHandle handleOf(int folderFd, const std::string& name) {
    auto handle = newHandle();
    int mountId = 0;
    if (name_to_handle_at(folderFd, name.c_str(), handle.get(), &mountId, 0) != 0) return {};
    return {handle->handle_type,
            std::string(reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes)};
}

bool sameItem(int folderFd, const std::string& name, const struct stat& st,
              const BookmarkRecord& record) {
    if (st.st_ino != record.inode || (st.st_mode & S_IFMT) != record.fileType) return false;
    if (record.item.bytes.empty()) return true;
    FileHandle now = handleOf(folderFd, name);
    return now.type == record.item.type && now.bytes == record.item.bytes;
}

// The recorded path, when it still names the recorded item on the recorded volume.
bool recordedPathHolds(const BookmarkRecord& record) {
    struct stat st;
    if (lstat(record.path.c_str(), &st) != 0 || st.st_dev != record.device) return false;
    if (volumeIdentity(st.st_dev, record.path) != record.volume) return false;
    return sameItem(AT_FDCWD, record.path, st, record);
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string translated(const std::string& path, const BookmarkRecord& record, const Mount& now) {
    const std::string& old = record.mountPoint;
    if (old.empty() || old == now.mountPoint) return path;
    if (old != "/" && path.rfind(old + "/", 0) != 0 && path != old) return path;
    std::string rest = old == "/" ? path : path.substr(old.size());
    if (now.mountPoint == "/") return rest.empty() ? "/" : rest;
    return now.mountPoint + rest;
}

// The path of a descriptor the kernel can name; no value for one it cannot ("/" for a file whose
// new name it has not looked up yet, or "... (deleted)").
std::optional<std::string> pathOfDescriptor(int fd) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return std::nullopt;
    return std::string(target, static_cast<size_t>(length));
}

enum class HandleOutcome { Found, Gone, Unknown };

struct HandleAnswer {
    HandleOutcome outcome = HandleOutcome::Unknown;
    std::string path;
};

std::optional<std::string> openHandle(int mountFd, const FileHandle& recorded, int* error) {
    if (recorded.bytes.empty() || recorded.bytes.size() > HANDLE_BYTES_MAX) return std::nullopt;
    auto handle = newHandle();
    handle->handle_type = recorded.type;
    handle->handle_bytes = static_cast<unsigned>(recorded.bytes.size());
    std::memcpy(handle->f_handle, recorded.bytes.data(), recorded.bytes.size());
    Descriptor fd(open_by_handle_at(mountFd, handle.get(), O_PATH | O_CLOEXEC));
    if (fd.fd < 0) {
        *error = errno;
        return std::nullopt;
    }
    return pathOfDescriptor(fd.fd);
}

bool pathIsItem(const std::string& path, const BookmarkRecord& record) {
    if (path.empty() || path[0] != '/') return false;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    return sameItem(AT_FDCWD, path, st, record);
}

// Opening by handle: an answer when the kernel lets this process do it.
HandleAnswer byHandle(const Mount& volume, const BookmarkRecord& record, std::string& folderHint) {
    Descriptor mountFd(open(volume.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (mountFd.fd < 0) return {};
    int error = 0;
    auto path = openHandle(mountFd.fd, record.item, &error);
    if (path && pathIsItem(*path, record)) return {HandleOutcome::Found, *path};
    // A stale handle means the item itself is gone from the volume: no search can find it.
    if (!path && error == ESTALE) return {HandleOutcome::Gone, {}};
    int folderError = 0;
    if (auto folder = openHandle(mountFd.fd, record.folder, &folderError)) folderHint = *folder;
    return {};
}

// ---- the bounded search -------------------------------------------------------------------

struct Search {
    const BookmarkRecord& record;
    dev_t device;
    uint64_t budget = BOOKMARK_SEARCH_ENTRIES;
};

bool isFolderEntry(int folderFd, const struct dirent* entry, dev_t device) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN) return false;
    struct stat st;
    return fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
           st.st_dev == device;
}

// One folder's entries: the item's path when it is there; its subfolders are added to `queue`.
std::optional<std::string> scanFolder(Search& search, const std::string& folder,
                                      const std::string& skip, std::deque<std::string>& queue) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    // Other volumes mounted inside are not this item's volume.
    if (fstat(fd, &st) != 0 || st.st_dev != search.device) {
        close(fd);
        return std::nullopt;
    }
    DIR* listing = fdopendir(fd);
    if (!listing) {
        close(fd);
        return std::nullopt;
    }
    std::optional<std::string> found;
    while (struct dirent* entry = readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name == skip) continue;
        if (search.budget == 0) break;
        --search.budget;
        if (entry->d_ino == search.record.inode) {
            struct stat item;
            if (fstatat(dirfd(listing), entry->d_name, &item, AT_SYMLINK_NOFOLLOW) == 0 &&
                item.st_dev == search.device &&
                sameItem(dirfd(listing), entry->d_name, item, search.record)) {
                found = joined(folder, entry->d_name);
                break;
            }
        }
        if (isFolderEntry(dirfd(listing), entry, search.device)) {
            std::string child = joined(folder, entry->d_name);
            if (!isOtherMountPoint(child, search.device)) queue.push_back(std::move(child));
        }
    }
    closedir(listing);
    return found;
}

// Breadth first, so that items moved a short way are found first.
std::optional<std::string> searchTree(Search& search, const std::string& top,
                                      const std::string& skip) {
    std::deque<std::string> queue;
    auto found = scanFolder(search, top, skip, queue);
    while (!found && !queue.empty() && search.budget > 0) {
        std::string folder = std::move(queue.front());
        queue.pop_front();
        found = scanFolder(search, folder, "", queue);
    }
    return found;
}

// The nearest folder of `path` (itself included) that exists on the volume.
std::string existingFolder(std::string path, dev_t device, const std::string& top) {
    while (true) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == device) return path;
        if (path == top || path == "/") return top;
        path = parentFolder(path);
    }
}

std::optional<std::string> searchOutward(const BookmarkRecord& record, const Mount& volume,
                                         const std::string& start) {
    Search search{record, volume.device};
    std::string folder = existingFolder(start, volume.device, volume.mountPoint);
    std::string skip;
    while (search.budget > 0) {
        if (auto found = searchTree(search, folder, skip)) return found;
        if (folder == volume.mountPoint || folder == "/") break;
        skip = itemName(folder);
        folder = parentFolder(folder);
    }
    return std::nullopt;
}

std::optional<std::string> locate(const BookmarkRecord& record) {
    if (recordedPathHolds(record)) return record.path;
    auto volume = findVolume(record.volume, record.mountPoint);
    if (!volume) return std::nullopt;
    std::string path = translated(record.path, record, *volume);
    std::string folderHint;
    HandleAnswer answer = byHandle(*volume, record, folderHint);
    if (answer.outcome == HandleOutcome::Found) return answer.path;
    if (answer.outcome == HandleOutcome::Unknown) {
        std::string start = folderHint.empty() ? parentFolder(path) : folderHint;
        if (auto found = searchOutward(record, *volume, start)) return found;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && st.st_dev == volume->device) return path;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> bookmarkData(const std::string& path) {
    auto item = absoluteItemPath(path);
    if (!item) return std::nullopt;
    struct stat st;
    if (lstat(item->c_str(), &st) != 0) return std::nullopt;
    BookmarkRecord record;
    record.path = *item;
    record.volume = volumeIdentity(st.st_dev, *item);
    record.mountPoint = mountPointOf(st.st_dev, *item);
    record.device = st.st_dev;
    record.inode = st.st_ino;
    record.fileType = st.st_mode & S_IFMT;
    record.item = handleOf(AT_FDCWD, *item);
    if (*item != "/") record.folder = handleOf(AT_FDCWD, parentFolder(*item));
    return encodeBookmark(record);
}

std::optional<std::string> resolveBookmark(std::string_view bytes, bool* stale) {
    auto record = parseBookmark(bytes);
    if (!record) return std::nullopt;
    auto path = locate(*record);
    if (stale) *stale = path && *path != record->path;
    return path;
}

}  // namespace tw::platform
