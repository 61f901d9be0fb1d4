// Bookmarks on Linux: kernel file handles (name_to_handle_at / open_by_handle_at) with a bounded
// search by inode number for processes that may not open handles (that needs
// CAP_DAC_READ_SEARCH).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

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

// A bookmark that neither its recorded path nor its handle resolved: it waits for the search.
struct Pending {
    const BookmarkRecord* record;
    std::string folder;  // the folder whose tree is searched next for it
    std::optional<std::string> found;
    bool givenUp = false;
};

// One search of one volume for all the bookmarks a request has waiting there: every folder is
// listed once, whichever bookmarks it is searched for, within one budget of entries.
struct Search {
    dev_t device;
    std::string mountPoint;
    uint64_t budget = BOOKMARK_SEARCH_ENTRIES;
    std::set<ino_t> listed;                  // folders already searched
    std::multimap<ino_t, Pending*> byInode;  // the bookmarks still searched for
    size_t left = 0;                         // how many of them
};

bool isFolderEntry(int folderFd, const struct dirent* entry, dev_t device) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN) return false;
    struct stat st;
    return fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
           st.st_dev == device;
}

// An entry whose inode number some bookmark waits for: the bookmarks it is the item of are found.
void checkEntry(Search& search, int folderFd, const std::string& folder, const char* name) {
    struct stat item;
    if (fstatat(folderFd, name, &item, AT_SYMLINK_NOFOLLOW) != 0 || item.st_dev != search.device) {
        return;
    }
    auto [first, last] = search.byInode.equal_range(item.st_ino);
    for (auto it = first; it != last;) {
        Pending& pending = *it->second;
        if (!sameItem(folderFd, name, item, *pending.record)) {
            ++it;
            continue;
        }
        pending.found = joined(folder, name);
        --search.left;
        it = search.byInode.erase(it);
    }
}

// One folder's entries; its subfolders are added to `queue`.
void scanFolder(Search& search, const std::string& folder, std::deque<std::string>& queue) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    // Other volumes mounted inside are not this volume; a folder searched already is done.
    if (fstat(fd, &st) != 0 || st.st_dev != search.device ||
        !search.listed.insert(st.st_ino).second) {
        close(fd);
        return;
    }
    DIR* listing = fdopendir(fd);
    if (!listing) {
        close(fd);
        return;
    }
    while (struct dirent* entry = readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (search.budget == 0 || search.left == 0) break;
        --search.budget;
        if (search.byInode.count(entry->d_ino) != 0) {
            checkEntry(search, dirfd(listing), folder, entry->d_name);
        }
        if (isFolderEntry(dirfd(listing), entry, search.device)) {
            std::string child = joined(folder, entry->d_name);
            if (!isOtherMountPoint(child, search.device)) queue.push_back(std::move(child));
        }
    }
    closedir(listing);
}

// The tree of `top`, breadth first, so that items moved a short way are found first.
void searchTree(Search& search, const std::string& top) {
    std::deque<std::string> queue{top};
    while (!queue.empty() && search.budget > 0 && search.left > 0) {
        std::string folder = std::move(queue.front());
        queue.pop_front();
        scanFolder(search, folder, queue);
    }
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

// Searches outward for each waiting bookmark: its folder's tree first, then each enclosing
// folder's up to the volume's top, all of them side by side in rounds.
void searchVolume(Search& search, std::vector<Pending*>& waiting) {
    for (Pending* pending : waiting) {
        pending->folder = existingFolder(pending->folder, search.device, search.mountPoint);
        search.byInode.insert({pending->record->inode, pending});
    }
    search.left = waiting.size();
    while (search.budget > 0 && search.left > 0) {
        std::vector<std::string> tops;
        for (Pending* pending : waiting) {
            if (pending->found || pending->givenUp) continue;
            if (std::find(tops.begin(), tops.end(), pending->folder) == tops.end()) {
                tops.push_back(pending->folder);
            }
        }
        if (tops.empty()) break;
        for (const std::string& top : tops)
            searchTree(search, top);
        for (Pending* pending : waiting) {
            if (pending->found || pending->givenUp) continue;
            if (pending->folder == search.mountPoint || pending->folder == "/") {
                pending->givenUp = true;
            } else {
                pending->folder = parentFolder(pending->folder);
            }
        }
    }
}

// ---- resolving -------------------------------------------------------------------------------

// A bookmark on its way to an answer.
struct Resolution {
    std::optional<BookmarkRecord> record;
    std::optional<Mount> volume;
    std::string path;  // the recorded path where the volume is mounted now
    std::optional<std::string> answer;
    bool done = false;
    Pending pending{nullptr, {}, std::nullopt};
};

// What the recorded path and the handle tell; `done` unless the search is needed.
void resolveDirectly(Resolution& r) {
    r.done = true;
    if (!r.record) return;
    if (recordedPathHolds(*r.record)) {
        r.answer = r.record->path;
        return;
    }
    r.volume = findVolume(r.record->volume, r.record->mountPoint);
    if (!r.volume) return;
    r.path = translated(r.record->path, *r.record, *r.volume);
    std::string folderHint;
    HandleAnswer answer = byHandle(*r.volume, *r.record, folderHint);
    if (answer.outcome == HandleOutcome::Found) {
        r.answer = answer.path;
        return;
    }
    if (answer.outcome == HandleOutcome::Unknown) {
        r.done = false;
        r.pending = {&*r.record, folderHint.empty() ? parentFolder(r.path) : folderHint,
                     std::nullopt};
    }
}

// After the search: the item found, else the recorded path when some item has taken its place.
void resolveFinally(Resolution& r) {
    if (r.done) {
        if (r.answer || !r.volume) return;
    } else if (r.pending.found) {
        r.answer = r.pending.found;
        return;
    }
    struct stat st;
    if (lstat(r.path.c_str(), &st) == 0 && st.st_dev == r.volume->device) r.answer = r.path;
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

std::vector<std::optional<std::string>> resolveBookmarks(const std::vector<std::string>& list) {
    std::vector<Resolution> resolutions(list.size());
    std::map<std::pair<dev_t, std::string>, std::vector<Pending*>> waiting;
    for (size_t i = 0; i < list.size(); ++i) {
        Resolution& r = resolutions[i];
        r.record = parseBookmark(list[i]);
        resolveDirectly(r);
        if (!r.done) waiting[{r.volume->device, r.volume->mountPoint}].push_back(&r.pending);
    }
    for (auto& [volume, pendings] : waiting) {
        Search search{volume.first, volume.second};
        searchVolume(search, pendings);
    }
    std::vector<std::optional<std::string>> answers;
    answers.reserve(list.size());
    for (Resolution& r : resolutions) {
        resolveFinally(r);
        answers.push_back(std::move(r.answer));
    }
    return answers;
}

}  // namespace tw::platform
