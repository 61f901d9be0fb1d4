// Reading ahead and measuring on Linux: POSIX_FADV_WILLNEED starts the reads of a file's data
// and returns without waiting for them, so one thread keeps many reads in flight.
#include "platform/copyfile/readahead.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/filetree/filetree.h"

namespace tw::platform {

namespace {

// Folders of a measured tree waiting for a thread, at most; past that a thread measures the
// subfolders it finds itself, so that the open descriptors stay few.
constexpr size_t MEASURE_WAITING_MAX = 256;
// The threads of this layer take no signals: the thread that started them acts on those.
void takeNoSignals() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

// Entries examined between two questions whether to go on.
constexpr int MEASURE_ASK_EVERY = 64;

std::optional<ItemKind> kindAt(int folder, const std::string& name, struct stat& st) {
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return ItemKind::Folder;
    if (S_ISREG(st.st_mode)) return ItemKind::File;
    if (S_ISLNK(st.st_mode)) return ItemKind::Link;
    return ItemKind::Other;
}

// ---- measuring side by side -------------------------------------------------------------------

class Measure {
  public:
    Measure(CopyTally& tally, const std::function<bool()>& keepGoing)
        : tally_(tally), keepGoing_(keepGoing) {}

    void run(int folder, const std::string& name) {
        struct stat st;
        auto kind = kindAt(folder, name, st);
        if (!kind) return;
        if (*kind != ItemKind::Folder) {
            tally_.files += 1;
            if (*kind == ItemKind::File) tally_.bytes += st.st_size;
            return;
        }
        Descriptor top(openFolderBelow(folder, name));
        if (!top.valid()) return;
        waiting_.push_back(std::move(top));
        std::vector<std::thread> helpers;
        for (int i = 1; i < MEASURE_THREADS; ++i) {
            helpers.emplace_back([this] {
                takeNoSignals();
                work();
            });
        }
        work();
        for (std::thread& helper : helpers)
            helper.join();
        tally_.files += files_;
        tally_.bytes += bytes_;
    }

  private:
    // Takes folders to list until none is left and no thread may find more.
    void work() {
        for (;;) {
            Descriptor folder;
            {
                std::unique_lock guard(lock_);
                changed_.wait(guard,
                              [this] { return stopped_ || !waiting_.empty() || busy_ == 0; });
                if (stopped_ || waiting_.empty()) {
                    changed_.notify_all();
                    return;
                }
                folder = std::move(waiting_.back());
                waiting_.pop_back();
                busy_ += 1;
            }
            examine(folder.get());
            std::lock_guard guard(lock_);
            busy_ -= 1;
            changed_.notify_all();
        }
    }

    bool goOn() {
        if (keepGoing_()) return true;
        std::lock_guard guard(lock_);
        stopped_ = true;
        return false;
    }

    // Counts the entries of one folder; its subfolders wait for a thread, or are measured here.
    void examine(int folder) {
        auto entries = listFolder(folder);
        if (!entries) return;
        int sinceAsked = 0;
        int64_t files = 0, bytes = 0;
        for (const FolderEntry& entry : *entries) {
            if (++sinceAsked == MEASURE_ASK_EVERY) {
                sinceAsked = 0;
                if (!goOn()) break;
            }
            // A listing that tells the kind spares examining what has no size to count.
            std::optional<ItemKind> kind = entry.kind;
            struct stat st {};
            if (!kind || *kind == ItemKind::File) kind = kindAt(folder, entry.name, st);
            if (!kind) continue;
            if (*kind != ItemKind::Folder) {
                files += 1;
                if (*kind == ItemKind::File) bytes += st.st_size;
                continue;
            }
            Descriptor sub(openFolderBelow(folder, entry.name));
            if (!sub.valid()) continue;
            std::unique_lock guard(lock_);
            if (waiting_.size() < MEASURE_WAITING_MAX) {
                waiting_.push_back(std::move(sub));
                changed_.notify_one();
                continue;
            }
            guard.unlock();
            examine(sub.get());
        }
        std::lock_guard guard(lock_);
        files_ += files;
        bytes_ += bytes;
    }

    CopyTally& tally_;
    const std::function<bool()>& keepGoing_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Descriptor> waiting_;
    int busy_ = 0;
    bool stopped_ = false;
    int64_t files_ = 0;
    int64_t bytes_ = 0;
};

}  // namespace

// ---- reading ahead ------------------------------------------------------------------------------

ReadAhead::ReadAhead(int folder, const std::string& name) {
    Descriptor start(openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!start.valid()) return;
    thread_ = std::thread([this, start = std::move(start), name]() mutable {
        takeNoSignals();
        walk(start.get(), name, std::nullopt);
    });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard guard(lock_);
        stop_.store(true);
    }
    moved_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool ReadAhead::hasRoom(int64_t slackFiles, int64_t slackBytes) const {
    return walkedFiles_.load() + slackFiles < reachedFiles_.load() + READ_AHEAD_FILES &&
           takenBytes_.load() + slackBytes < reachedBytes_.load() + READ_AHEAD_BYTES;
}

void ReadAhead::reached(int64_t size) {
    reachedFiles_.fetch_add(1);
    reachedBytes_.fetch_add(size);
    // Woken only once a good part of the window is free again: not once a file.
    if (sleeping_.load() && hasRoom(READ_AHEAD_RESUME_FILES, READ_AHEAD_RESUME_BYTES)) {
        std::lock_guard guard(lock_);
        moved_.notify_one();
    }
}

bool ReadAhead::mayGoOn() {
    if (!hasRoom(0, 0)) {
        std::unique_lock guard(lock_);
        sleeping_.store(true);
        moved_.wait(guard, [this] {
            return stop_.load() || hasRoom(READ_AHEAD_RESUME_FILES, READ_AHEAD_RESUME_BYTES);
        });
        sleeping_.store(false);
    }
    return !stop_.load();
}

// The copy's own order: an entry, then (a folder) its entries as the listing gives them.
void ReadAhead::walk(int folder, const std::string& name, std::optional<ItemKind> kind) {
    if (stop_.load()) return;
    if (!kind) {
        struct stat st;
        kind = kindAt(folder, name, st);
    }
    if (kind == ItemKind::File) {
        fetch(folder, name);
        return;
    }
    if (kind != ItemKind::Folder) return;
    Descriptor listed(openFolderBelow(folder, name));
    if (!listed.valid()) return;
    auto entries = listFolder(listed.get());
    if (!entries) return;
    for (const FolderEntry& entry : *entries) {
        if (stop_.load()) return;
        walk(listed.get(), entry.name, entry.kind);
    }
}

void ReadAhead::fetch(int folder, const std::string& name) {
    if (!mayGoOn()) return;
    walkedFiles_.fetch_add(1);
    // Behind the copy, or in a stretch found in memory: nothing to gain.
    if (walkedFiles_.load() <= reachedFiles_.load()) {
        takenBytes_.store(std::max(takenBytes_.load(), reachedBytes_.load()));
        return;
    }
    if (skipping_ > 0) {
        skipping_ -= 1;
        return;
    }
    // Opened as the copy opens it: never through a link, never waiting on a FIFO swapped in.
    Descriptor file(openBelow(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (!file.valid() || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        return;
    }
    takenBytes_.fetch_add(st.st_size);
    // A first byte that can be read without waiting: the file is in memory already.
    char first;
    iovec probe{&first, 1};
    if (preadv2(file.get(), &probe, 1, 0, RWF_NOWAIT) == 1) {
        if (++inMemory_ == READ_AHEAD_WARM_FILES) {
            inMemory_ = 0;
            skipping_ = READ_AHEAD_WARM_SKIP;
        }
        return;
    }
    inMemory_ = 0;
    posix_fadvise(file.get(), 0, std::min<int64_t>(st.st_size, READ_AHEAD_FILE_HEAD),
                  POSIX_FADV_WILLNEED);
}

void measureTree(int folder, const std::string& name, CopyTally& tally,
                 const std::function<bool()>& keepGoing) {
    Measure(tally, keepGoing).run(folder, name);
}

}  // namespace tw::platform
