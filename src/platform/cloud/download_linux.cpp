// Downloads of placeholders: one background thread per file, fetching into a hidden temporary file
// beside the placeholder (local sources through the copy layer, remote ones with rclone) and
// exchanging it with the placeholder once complete.
//
// Files are told apart by device and inode, not by path: two names of one placeholder share one
// download, and a file put at a placeholder's path meanwhile is never mistaken for it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <variant>
#include <vector>

#include "platform/cloud/cloud.h"
#include "platform/cloud/cloud_source.h"
#include "platform/cloud/files_linux.h"
#include "platform/cloud/rclone_linux.h"
#include "platform/copyfile/copyfile.h"
#include "platform/fspath/fspath.h"

namespace tw::platform {
namespace {

using namespace cloud;

// Downloads running at once; more wait their turn. Selecting hundreds of files must not start
// hundreds of transfers (and rclone processes) competing for one connection.
constexpr size_t PARALLEL_DOWNLOADS = 4;
// How long an abandoned rclone may take to die before its temporary file is removed anyway.
constexpr int ABANDON_WAIT_MS = 1000;
// The hidden temporary file: this prefix and random letters.
constexpr const char* TEMP_PREFIX = ".tamberwick-download-";
constexpr int TEMP_RANDOM_LETTERS = 12;

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    auto operator<=>(const Identity&) const = default;
};

Identity identityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

// True when `now` is still the placeholder as it was when its download started: the same file,
// not written to since.
bool unchanged(const struct stat& now, const struct stat& then) {
    return S_ISREG(now.st_mode) && identityOf(now) == identityOf(then) &&
           now.st_size == then.st_size && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == then.st_mtim.tv_nsec;
}

std::string errorText(int error) {
    return std::strerror(error);
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string randomTempName() {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator(std::random_device{}());
    std::uniform_int_distribution<size_t> pick(0, sizeof LETTERS - 2);
    std::string name = TEMP_PREFIX;
    for (int i = 0; i < TEMP_RANDOM_LETTERS; ++i)
        name += LETTERS[pick(generator)];
    return name;
}

class Job;

struct Subscriber {
    std::string path;
    std::optional<Identity> file;
    CloudProgressHandler handler;
};

// Everything the downloads share, under one lock. Never destroyed: download threads may still run
// while the process exits.
struct Registry {
    std::mutex lock;
    std::map<Identity, std::shared_ptr<Job>> jobs;  // waiting or running
    std::deque<std::shared_ptr<Job>> waiting;
    size_t workers = 0;
    bool abandoned = false;
    std::map<Identity, std::string> errors;
    std::map<std::string, Identity> startedFrom;  // path given to startCloudDownload -> file
    std::map<CloudSubscription, Subscriber> subscribers;
    CloudSubscription nextSubscription = 1;
};

Registry& registry() {
    static Registry* shared = new Registry;
    return *shared;
}

// The handlers subscribed to a file; under the registry's lock.
std::vector<CloudProgressHandler> subscribersOf(const Identity& file) {
    std::vector<CloudProgressHandler> handlers;
    for (const auto& [token, subscriber] : registry().subscribers) {
        if (subscriber.file == file) handlers.push_back(subscriber.handler);
    }
    return handlers;
}

// What a download knows when it starts.
struct JobStart {
    std::string folderPath;  // the placeholder's folder, absolute
    std::string name;        // the placeholder's name in it
    struct stat placeholder;
    CloudSource source;
    int64_t bytesPerSecond = 0;
};

class Job : public RcloneWatcher {
  public:
    explicit Job(JobStart start)
        : start_(std::move(start)), id_(identityOf(start_.placeholder)), temp_(randomTempName()) {}

    Identity id() const { return id_; }
    double fraction() const { return fraction_; }  // under the registry's lock

    void run() {
        if (isAbandoned()) return;
        std::optional<std::string> error = openFolder();
        if (!error) publish(0);
        if (!error) error = fetch();
        if (!error) error = checkTemp();
        if (!error) publish(1);
        if (!error) error = takePlaceholderMetadata();
        if (!error) error = replacePlaceholder();
        removeTemp();
        end(error);
    }

    // Stops the job for good: kills its rclone, removes its temporary file.
    void abandon() {
        std::lock_guard guard(lock_);
        abandoned_ = true;
        if (childPid_ > 0) stopChild();
        if (folder_.valid()) unlinkat(folder_.get(), temp_.c_str(), 0);
    }

    // The copy layer's status callbacks of this thread's job.
    static int copyStatus(int what, int stage, copyfile_state_t state, const char*, const char*,
                          void*) {
        Job* job = current;
        if (!job) return COPYFILE_CONTINUE;
        if (what == COPYFILE_COPY_DATA && stage == COPYFILE_PROGRESS) {
            int64_t copied = 0;
            if (copyfile_state_get(state, COPYFILE_STATE_COPIED, &copied) == 0) job->copied(copied);
        }
        return job->isAbandoned() ? COPYFILE_QUIT : COPYFILE_CONTINUE;
    }

    // RcloneWatcher
    bool started(pid_t pid, int pidfd) override {
        std::lock_guard guard(lock_);
        childPid_ = pid;
        childPidfd_ = pidfd;
        return !abandoned_;
    }
    void transferred(int64_t bytes) override { copied(bytes); }
    void ended() override {
        std::lock_guard guard(lock_);
        childPid_ = 0;
        childPidfd_ = -1;
    }

  private:
    static thread_local Job* current;

    int folder() const { return folder_.get(); }
    int64_t statedSize() const { return start_.placeholder.st_size; }
    std::string tempPath() const { return start_.folderPath + "/" + temp_; }
    std::string placeholderPath() const { return start_.folderPath + "/" + start_.name; }

    bool isAbandoned() {
        std::lock_guard guard(lock_);
        return abandoned_;
    }

    void stopChild() {
        if (childPidfd_ >= 0) {
            syscall(SYS_pidfd_send_signal, childPidfd_, SIGKILL, nullptr, 0);
            // Wait until it is gone, so that it cannot write the temporary file again.
            struct pollfd gone = {childPidfd_, POLLIN, 0};
            poll(&gone, 1, ABANDON_WAIT_MS);
        } else {
            kill(childPid_, SIGKILL);
        }
    }

    void publish(double fraction) {
        std::vector<CloudProgressHandler> handlers;
        {
            Registry& shared = registry();
            std::lock_guard guard(shared.lock);
            fraction_ = fraction;
            handlers = subscribersOf(id_);
        }
        for (const CloudProgressHandler& handler : handlers)
            handler.progress(fraction);
    }

    // Bytes fetched so far: progress, and a pause when a bandwidth limit is set.
    void copied(int64_t bytes) {
        int64_t size = statedSize();
        double fraction = size > 0 ? static_cast<double>(bytes) / static_cast<double>(size) : 0;
        publish(std::min(1.0, std::max(0.0, fraction)));
        if (start_.bytesPerSecond <= 0 || !copyingLocally_) return;
        auto due =
            began_ + std::chrono::duration<double>(static_cast<double>(bytes) /
                                                   static_cast<double>(start_.bytesPerSecond));
        std::this_thread::sleep_until(due);
    }

    // The folder is opened only when the download's turn comes: a thousand downloads waiting must
    // not hold a thousand descriptors. By then the placeholder must still be the file requested.
    std::optional<std::string> openFolder() {
        Fd opened(open(start_.folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        int error = errno;
        {
            std::lock_guard guard(lock_);
            folder_ = std::move(opened);
        }
        if (!folder_.valid())
            return "The placeholder's folder can't be opened: " + errorText(error) + ".";
        struct stat now;
        if (fstatat(folder(), start_.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !unchanged(now, start_.placeholder)) {
            return "The file changed before its download began; it was left as it is.";
        }
        return std::nullopt;
    }

    std::optional<std::string> fetch() {
        if (faccessat(folder(), ".", W_OK, AT_EACCESS) != 0) {
            return "The download can't be written beside the file: " + errorText(errno) + ".";
        }
        const CloudSource& source = start_.source;
        if (source.kind == CloudSource::Kind::File) return fetchFile(source.location);
        if (!source.localPath) return fetchRemote();
        // rclone reads a local path as it stands: check it as a file source, before and after.
        OpenedFile file = openRegularFile(folder(), source.localPath->c_str(), true);
        if (auto problem = checkSource(file, source.location)) return problem;
        if (auto problem = fetchRemote()) return problem;
        return checkSourceStayed(file, *source.localPath, source.location);
    }

    std::optional<std::string> checkSource(const OpenedFile& file, const std::string& name) {
        if (file.notRegular) return "The placeholder's source " + quoted(name) + " is not a file.";
        if (!file.fd.valid()) {
            return "The placeholder's source " + quoted(name) +
                   " can't be read: " + errorText(file.error) + ".";
        }
        if (identityOf(file.st) == id_) return "The placeholder names itself as its source.";
        if (fgetxattr(file.fd.get(), CLOUD_SOURCE_XATTR, nullptr, 0) >= 0) {
            return "The placeholder's source " + quoted(name) + " is itself a placeholder.";
        }
        if (file.st.st_size != statedSize()) {
            return "The placeholder's source " + quoted(name) + " holds " +
                   std::to_string(file.st.st_size) + " bytes, not the " +
                   std::to_string(statedSize()) + " bytes the placeholder states.";
        }
        return std::nullopt;
    }

    // A file of this computer, copied through the copy layer from the very file checked.
    std::optional<std::string> fetchFile(const std::string& path) {
        OpenedFile file = openRegularFile(AT_FDCWD, path.c_str(), true);
        if (auto problem = checkSource(file, path)) return problem;
        // The copy layer takes a path and never follows a final link: give it the file's own.
        std::string self = "/proc/self/fd/" + std::to_string(file.fd.get());
        char resolved[PATH_MAX];
        ssize_t length = readlink(self.c_str(), resolved, sizeof resolved);
        std::string from = length > 0 ? std::string(resolved, static_cast<size_t>(length)) : path;

        copyfile_state_t state = copyfile_state_alloc();
        copyfile_state_set(state, COPYFILE_STATE_STATUS_CB,
                           reinterpret_cast<const void*>(copyStatus));
        current = this;
        copyingLocally_ = true;
        began_ = std::chrono::steady_clock::now();
        int rc = copyfile(from.c_str(), tempPath().c_str(), state,
                          COPYFILE_DATA | COPYFILE_NOFOLLOW_DST);
        int error = errno;
        current = nullptr;
        copyfile_state_free(state);
        if (rc != 0) {
            if (error == ECANCELED) return "The download was abandoned.";
            return "Copying from " + quoted(path) + " failed: " + errorText(error) + ".";
        }
        tempMade_ = true;
        return checkSourceStayed(file, from, path);
    }

    // The copy is the source's content only if the source stayed the same file throughout, not
    // written to, and still under its name (`at`, from the placeholder's folder when relative).
    std::optional<std::string> checkSourceStayed(const OpenedFile& file, const std::string& at,
                                                 const std::string& name) {
        struct stat after, named;
        if (fstat(file.fd.get(), &after) == 0 && unchanged(after, file.st) &&
            fstatat(folder(), at.c_str(), &named, 0) == 0 &&
            identityOf(named) == identityOf(file.st)) {
            return std::nullopt;
        }
        return "The placeholder's source " + quoted(name) +
               " changed or went away during the download.";
    }

    std::optional<std::string> fetchRemote() {
        Fd reserved(openat(folder(), temp_.c_str(),
                           O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!reserved.valid()) {
            return "The download can't be written beside the file: " + errorText(errno) + ".";
        }
        tempMade_ = true;
        reserved = Fd();
        return runRclone({start_.source.location, folder(), temp_, start_.bytesPerSecond}, *this);
    }

    std::optional<std::string> checkTemp() {
        struct stat st;
        if (fstatat(folder(), temp_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            return "The downloaded content went away before it could be put in place.";
        }
        if (st.st_size != statedSize()) {
            return "The downloaded content holds " + std::to_string(st.st_size) +
                   " bytes, not the " + std::to_string(statedSize()) +
                   " bytes the placeholder states.";
        }
        return std::nullopt;
    }

    // The local file keeps what the placeholder carried: its mode, owner, dates, tags and other
    // attributes, all but the attribute that made it a placeholder. New content takes no powers
    // from the placeholder: no set-user or set-group bit (a placeholder in a shared folder could
    // otherwise make a file of its owner's choosing run as the user who downloads it), no file
    // capabilities.
    std::optional<std::string> takePlaceholderMetadata() {
        constexpr uint32_t noFollow = COPYFILE_NOFOLLOW_SRC | COPYFILE_NOFOLLOW_DST;
        std::string from = placeholderPath(), to = tempPath();
        copyfile(from.c_str(), to.c_str(), nullptr, COPYFILE_XATTR | COPYFILE_ACL | noFollow);
        for (const char* name : {CLOUD_SOURCE_XATTR, "security.capability"}) {
            // Asked first: removing a capability is refused to most users even where there is none.
            if (lgetxattr(to.c_str(), name, nullptr, 0) < 0) continue;
            if (lremovexattr(to.c_str(), name) != 0) {
                return "The downloaded file could not be made local: " + errorText(errno) + ".";
            }
        }
        copyfile(from.c_str(), to.c_str(), nullptr, COPYFILE_STAT | noFollow);
        if (fchmodat(folder(), temp_.c_str(), start_.placeholder.st_mode & 01777, 0) != 0) {
            return "The downloaded file could not be made local: " + errorText(errno) + ".";
        }
        return std::nullopt;
    }

    // Exchanges the temporary file with the placeholder in one step, then checks that what went out
    // was the placeholder as it was; anything else (a file saved there meanwhile) is put back.
    std::optional<std::string> replacePlaceholder() {
        std::lock_guard guard(lock_);
        if (abandoned_) return "The download was abandoned.";
        const std::string changed = "The file changed during the download; it was left as it is.";
        struct stat now;
        if (fstatat(folder(), start_.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
            return "The placeholder went away during the download.";
        }
        if (!unchanged(now, start_.placeholder)) return changed;
        const char* temp = temp_.c_str();
        const char* name = start_.name.c_str();
        if (renameat2(folder(), temp, folder(), name, RENAME_EXCHANGE) != 0) {
            if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
                return "The download could not be put in place: " + errorText(errno) + ".";
            }
            // A file system that cannot exchange: replace, right after the check above.
            if (renameat(folder(), temp, folder(), name) != 0) {
                return "The download could not be put in place: " + errorText(errno) + ".";
            }
            return std::nullopt;
        }
        if (fstatat(folder(), temp, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            unchanged(now, start_.placeholder)) {
            return std::nullopt;
        }
        renameat2(folder(), temp, folder(), name, RENAME_EXCHANGE);
        return changed;
    }

    // After a replacement the temporary name holds the old placeholder; after a failure, the
    // unfinished download. Either way it goes.
    void removeTemp() {
        std::lock_guard guard(lock_);
        if (tempMade_ && !abandoned_) unlinkat(folder(), temp_.c_str(), 0);
    }

    void end(const std::optional<std::string>& error) {
        std::vector<CloudProgressHandler> handlers;
        {
            Registry& shared = registry();
            std::lock_guard guard(shared.lock);
            if (isAbandoned()) return;
            shared.jobs.erase(id_);
            if (error) shared.errors[id_] = *error;
            handlers = subscribersOf(id_);
        }
        for (const CloudProgressHandler& handler : handlers) {
            if (handler.ended) handler.ended();
        }
    }

    JobStart start_;
    Fd folder_;  // the placeholder's folder, a path-only descriptor, once the download runs
    Identity id_;
    std::string temp_;
    double fraction_ = -1;
    bool tempMade_ = false;
    bool copyingLocally_ = false;
    std::chrono::steady_clock::time_point began_;

    std::mutex lock_;  // guards what abandon() touches
    bool abandoned_ = false;
    pid_t childPid_ = 0;
    int childPidfd_ = -1;
};

thread_local Job* Job::current = nullptr;

// A download thread: runs waiting downloads one after another until none is left.
void runWaitingJobs() {
    Registry& shared = registry();
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::lock_guard guard(shared.lock);
            if (shared.waiting.empty() || shared.abandoned) {
                --shared.workers;
                return;
            }
            job = std::move(shared.waiting.front());
            shared.waiting.pop_front();
        }
        job->run();
    }
}

std::optional<Identity> identityAt(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    return identityOf(st);
}

// Looks at the placeholder at `path`: where it is, what it is, where its content is.
std::variant<JobStart, std::string> inspect(const std::string& path, int64_t bytesPerSecond) {
    auto absolute = absoluteItemPath(path);
    if (!absolute) return errorText(errno);
    JobStart start;
    start.folderPath = parentFolder(*absolute);
    start.name = itemName(*absolute);
    start.bytesPerSecond = bytesPerSecond;
    Fd folder(open(start.folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return errorText(errno);
    OpenedFile file = openRegularFile(folder.get(), start.name.c_str(), false);
    if (file.notRegular) return "The item is not a placeholder: it is not a file.";
    if (!file.fd.valid()) return errorText(file.error);
    start.placeholder = file.st;
    // Attributes are at most 64 KiB on Linux.
    std::string value(64u << 10, '\0');
    ssize_t size = fgetxattr(file.fd.get(), CLOUD_SOURCE_XATTR, value.data(), value.size());
    if (size < 0 && errno == ENODATA) return "The file is not a placeholder.";
    if (size < 0) return errorText(errno);
    value.resize(static_cast<size_t>(size));
    ParsedCloudSource parsed = parseCloudSource(value);
    if (!parsed.source) return parsed.problem;
    start.source = std::move(*parsed.source);
    return start;
}

}  // namespace

CloudSubscription subscribeCloudProgress(const std::string& path, CloudProgressHandler handler) {
    Registry& shared = registry();
    std::optional<Identity> file = identityAt(path);
    double initial = -1;
    CloudSubscription token;
    {
        std::lock_guard guard(shared.lock);
        token = shared.nextSubscription++;
        shared.subscribers[token] = {path, file, handler};
        auto running = file ? shared.jobs.find(*file) : shared.jobs.end();
        if (running != shared.jobs.end()) initial = running->second->fraction();
    }
    if (initial >= 0) handler.progress(initial);
    return token;
}

void unsubscribeCloudProgress(CloudSubscription subscription) {
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    auto found = shared.subscribers.find(subscription);
    if (found == shared.subscribers.end()) return;
    Subscriber gone = std::move(found->second);
    shared.subscribers.erase(found);
    // What is kept for a path or a file that nobody follows any more goes too: a service that runs
    // for days keeps nothing of the files it was asked about.
    bool pathFollowed = false, fileFollowed = false;
    for (const auto& [token, subscriber] : shared.subscribers) {
        pathFollowed = pathFollowed || subscriber.path == gone.path;
        fileFollowed = fileFollowed || (gone.file && subscriber.file == gone.file);
    }
    if (!pathFollowed) shared.startedFrom.erase(gone.path);
    if (gone.file && !fileFollowed && !shared.jobs.count(*gone.file))
        shared.errors.erase(*gone.file);
}

std::optional<std::string> startCloudDownload(const std::string& path,
                                              const CloudDownloadOptions& options) {
    Registry& shared = registry();
    if (auto file = identityAt(path)) {
        std::lock_guard guard(shared.lock);
        if (!shared.jobs.count(*file)) shared.errors.erase(*file);
    }
    auto inspected = inspect(path, options.bytesPerSecond);
    if (auto* problem = std::get_if<std::string>(&inspected)) return *problem;
    auto job = std::make_shared<Job>(std::move(std::get<JobStart>(inspected)));
    std::lock_guard guard(shared.lock);
    shared.startedFrom[path] = job->id();
    if (shared.jobs.count(job->id())) return std::nullopt;  // joined
    shared.errors.erase(job->id());
    if (shared.workers < PARALLEL_DOWNLOADS) {
        try {
            std::thread(runWaitingJobs).detach();
            ++shared.workers;
        } catch (const std::system_error& error) {
            // Without a thread of its own the download waits for a running one to be free.
            if (shared.workers == 0) {
                return std::string("The download could not be started: ") + error.what();
            }
        }
    }
    shared.jobs[job->id()] = job;
    shared.waiting.push_back(job);
    return std::nullopt;
}

CloudDownloadStatus cloudDownloadStatus(const std::string& path) {
    std::optional<Identity> now = identityAt(path);
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    auto started = shared.startedFrom.find(path);
    std::optional<Identity> file = started != shared.startedFrom.end() ? started->second : now;
    CloudDownloadStatus status;
    if (!file) return status;
    status.running = shared.jobs.count(*file) != 0;
    auto error = shared.errors.find(*file);
    if (error != shared.errors.end()) status.error = error->second;
    return status;
}

void abandonCloudDownloads() {
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    shared.abandoned = true;
    shared.waiting.clear();
    for (auto& [id, job] : shared.jobs)
        job->abandon();
}

}  // namespace tw::platform
