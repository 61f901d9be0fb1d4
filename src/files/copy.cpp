#include "files/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/errors.h"
#include "core/reply.h"
#include "core/request.h"
#include "platform/filetree/filetree.h"

namespace tw {

using namespace platform;

bool CopyJob::cancelled() const {
    std::lock_guard guard(lock);
    return _cancelled;
}

void CopyJob::setCancelled(bool value) {
    std::lock_guard guard(lock);
    _cancelled = value;
}

void CopyJob::report(bool force) {
    auto now = std::chrono::steady_clock::now();
    if (!force && lastEmit && now - *lastEmit < PROGRESS_INTERVAL) return;
    lastEmit = now;
    emit({{"e", "progress"}, {"files", filesDone}, {"bytes", bytesDone + current}});
}

CopyJob& copyJob() {
    // Never destroyed: the cancel listener may still hold it while the process exits.
    static CopyJob* job = new CopyJob;
    return *job;
}

namespace {

void pause(uint32_t microseconds) {
    if (microseconds != 0) usleep(microseconds);
}

int progressCallback(int what, int stage, copyfile_state_t state, const char*, const char*, void*) {
    CopyJob& job = copyJob();
    if (what == COPYFILE_COPY_DATA && stage == COPYFILE_PROGRESS) {
        int64_t copied = 0;
        if (copyfile_state_get(state, COPYFILE_STATE_COPIED, &copied) != 0) copied = 0;
        job.current = copied;
        job.report();
        pause(job.delayUs);
    }
    return job.cancelled() ? COPYFILE_QUIT : COPYFILE_CONTINUE;
}

constexpr uint32_t FILE_FLAGS =
    COPYFILE_ALL | COPYFILE_EXCL | COPYFILE_NOFOLLOW_SRC | COPYFILE_NOFOLLOW_DST;
constexpr uint32_t FOLDER_METADATA_FLAGS =
    COPYFILE_ACL | COPYFILE_STAT | COPYFILE_XATTR | COPYFILE_NOFOLLOW_SRC | COPYFILE_NOFOLLOW_DST;

int copyNonFolder(const std::string& from, const std::string& to, const struct stat& st) {
    CopyJob& job = copyJob();
    copyfile_state_t state = copyfile_state_alloc();
    copyfile_state_set(state, COPYFILE_STATE_STATUS_CB,
                       reinterpret_cast<const void*>(copyProgress));
    job.current = 0;
    uint32_t flags = FILE_FLAGS | (job.clone ? COPYFILE_CLONE : 0);
    if (copyfile(from.c_str(), to.c_str(), state, flags) != 0) {
        int error = errno;
        copyfile_state_free(state);
        if (job.cancelled()) return ECANCELED;
        return error != 0 ? error : EIO;
    }
    job.current = 0;
    job.filesDone += 1;
    if (S_ISREG(st.st_mode)) job.bytesDone += st.st_size;
    job.report();
    pause(job.delayUs);
    copyfile_state_free(state);
    return 0;
}

// True when the folder `to` lies inside the folder `from` (or is it): walks up from `to` through
// "..", comparing device and inode, so links and other names of the same folder count too.
bool liesInside(const std::string& to, const struct stat& from) {
    int fd = open(to.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int depth = 0; fd >= 0 && depth < 4096; ++depth) {
        struct stat here;
        if (fstat(fd, &here) != 0) break;
        if (here.st_dev == from.st_dev && here.st_ino == from.st_ino) {
            close(fd);
            return true;
        }
        int parent = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat up;
        bool atRoot = parent < 0 || fstat(parent, &up) != 0 ||
                      (up.st_dev == here.st_dev && up.st_ino == here.st_ino);
        close(fd);
        fd = parent;
        if (atRoot) break;
    }
    if (fd >= 0) close(fd);
    return false;
}

int copyFolder(const std::string& from, const std::string& to, const struct stat& st,
               bool topLevel) {
    if (mkdir(to.c_str(), 0700) != 0) return errno;
    // A folder copied into itself would list its own copy again and again: refuse, as a move
    // into itself is refused. Checked after `to` was made, so that roll-back removes only that.
    if (topLevel && liesInside(to, st)) return EINVAL;
    auto names = listFolder(from);
    if (!names) return EACCES;
    for (const std::string& name : *names) {
        int rc = copyItem(from + "/" + name, to + "/" + name);
        if (rc != 0) return rc;
    }
    if (copyfile(from.c_str(), to.c_str(), nullptr, FOLDER_METADATA_FLAGS) != 0) return errno;
    return 0;
}

// The cancel listener: a "cancel" line or the end of input stops the copy.
void listenForCancel(LineReader* lines) {
    while (auto line = lines->next()) {
        if (*line == "cancel") break;
    }
    copyJob().setCancelled(true);
}

std::optional<std::vector<CopyItemPaths>> parseItems(const Json& request) {
    const Json* items = member(request, "items");
    if (!items || !items->is_array()) return std::nullopt;
    std::vector<CopyItemPaths> parsed;
    for (const Json& item : *items) {
        if (!onlyStringMembers(item)) return std::nullopt;
        parsed.push_back({stringField(item, "from"), stringField(item, "to")});
    }
    return parsed;
}

uint32_t delayFrom(const Json& request) {
    auto ms = intField(request, "delayMs");
    if (!ms || *ms < 1) return 0;
    if (*ms >= 1000) return 1'000'000;
    return static_cast<uint32_t>(*ms * 1000);
}

std::string failureWord(int error) {
    if (error == EEXIST) return "exists";
    if (error == ENOSPC) return "no-space";
    return errnoText(error);
}

// Removes what a failed item left at `to`, unless it never reached `to` or `to` is not its own.
void rollBack(const std::string& to, int error, bool touchedDestination) {
    if (error == EEXIST || !touchedDestination) return;
    removeTree(to);
}

}  // namespace

platform::copyfile_callback_t copyProgress = progressCallback;

std::optional<CopyRequest> parseCopyRequest(std::string_view line) {
    auto request = parseRequest(line);
    if (!request) return std::nullopt;
    auto items = parseItems(*request);
    if (!items) return std::nullopt;
    return CopyRequest{std::move(*items), boolField(*request, "clone").value_or(true),
                       delayFrom(*request)};
}

int copyItem(const std::string& from, const std::string& to, bool* touchedDestination) {
    if (copyJob().cancelled()) return ECANCELED;
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return errno;
    if (touchedDestination) *touchedDestination = true;
    if (!S_ISDIR(st.st_mode)) return copyNonFolder(from, to, st);
    return copyFolder(from, to, st, touchedDestination != nullptr);
}

void measure(const std::string& path, int64_t& files, int64_t& bytes) {
    if (copyJob().cancelled()) return;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : listFolder(path).value_or(std::vector<std::string>{})) {
            measure(path + "/" + name, files, bytes);
        }
        return;
    }
    files += 1;
    if (S_ISREG(st.st_mode)) bytes += st.st_size;
}

void copyMain(const Args&) {
    // Handed to the listener, which outlives this call: never destroyed.
    static LineReader* lines = new LineReader(STDIN_FILENO);
    auto first = lines->next();
    auto request = first ? parseCopyRequest(*first) : std::nullopt;
    if (!request) {
        emit({{"e", "end"}, {"done", 0}, {"error", "bad-request"}});
        return;
    }
    CopyJob& job = copyJob();
    job.clone = request->clone;
    job.delayUs = request->delayUs;
    std::thread(listenForCancel, lines).detach();

    const auto& items = request->items;
    int64_t files = 0, bytes = 0;
    for (const auto& item : items) {
        if (item.from) measure(*item.from, files, bytes);
    }
    emit({{"e", "total"}, {"files", files}, {"bytes", bytes}});

    int done = 0;
    for (size_t index = 0; index < items.size(); ++index) {
        const auto& item = items[index];
        if (!item.from || !item.to) continue;
        bool touched = false;
        int rc = copyItem(*item.from, *item.to, &touched);
        if (rc == 0) {
            done += 1;
            emit({{"e", "item"}, {"index", index}});
            continue;
        }
        rollBack(*item.to, rc, touched);
        job.report(true);
        if (rc == ECANCELED) {
            emit({{"e", "end"}, {"done", done}, {"cancelled", true}});
        } else {
            emit({{"e", "end"}, {"done", done}, {"error", failureWord(rc)}, {"path", *item.from}});
        }
        return;
    }
    job.report(true);
    emit({{"e", "end"}, {"done", done}});
}

}  // namespace tw
