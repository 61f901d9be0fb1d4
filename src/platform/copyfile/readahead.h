// Reading ahead of a copy, for trees that are not in memory. Internal to the copy layer.
//
// A copy reads its files one after another, and from a cold disk every file costs a wait. While
// it copies, a read-ahead walks the same tree in the same order a little ahead of it and asks the
// kernel to fetch the data of the next files (POSIX_FADV_WILLNEED on a descriptor opened
// read-only), so that the disk works on many of them at once. It never writes, never follows a
// symbolic link (it walks by folder descriptor as the copy does), opens only the regular files
// the copy will read, and keeps within READ_AHEAD_FILES files and READ_AHEAD_BYTES bytes of what
// the copy has reached, so that the page cache it fills stays bounded and a large file does not
// push out the small ones after it. What it sees is never used: the copy examines every entry
// itself, so an entry that changed meanwhile is copied as the copy finds it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/copyfile/copyfile.h"

namespace tw::platform {

// How far the read-ahead may run ahead of the copy.
constexpr int64_t READ_AHEAD_FILES = 2048;
constexpr int64_t READ_AHEAD_BYTES = 64ll << 20;
// Of a file larger than this only this much is read ahead: the copy of a large file reads ahead
// of itself.
constexpr int64_t READ_AHEAD_FILE_HEAD = 8ll << 20;
// Once the read-ahead is out of room it waits until this much is free again.
constexpr int64_t READ_AHEAD_RESUME_FILES = READ_AHEAD_FILES / 4;
constexpr int64_t READ_AHEAD_RESUME_BYTES = READ_AHEAD_BYTES / 4;
// After this many files in a row found in memory, the next READ_AHEAD_WARM_SKIP are passed
// without a look: a tree in memory costs the read-ahead little more than its listings.
constexpr int READ_AHEAD_WARM_FILES = 64;
constexpr int READ_AHEAD_WARM_SKIP = 1024;
// Threads that examine a tree side by side while it is measured.
constexpr int MEASURE_THREADS = 4;

class ReadAhead {
  public:
    // Starts reading ahead along the walk a copy of the entry `name` of the open folder `folder`
    // takes; the folder's descriptor need not outlive the object.
    ReadAhead(int folder, const std::string& name);
    // Stops the read-ahead and waits for it (within one system call).
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The copy has reached a regular file of `size` bytes. Cheap: no system call unless the
    // read-ahead waits for room.
    void reached(int64_t size);

  private:
    void walk(int folder, const std::string& name, std::optional<ItemKind> kind);
    void fetch(int folder, const std::string& name);
    // Waits until the read-ahead may take one more file; false when it is to stop.
    bool mayGoOn();
    bool hasRoom(int64_t slackFiles, int64_t slackBytes) const;

    std::atomic<int64_t> reachedFiles_{0};  // regular files the copy reached
    std::atomic<int64_t> reachedBytes_{0};
    std::atomic<int64_t> walkedFiles_{0};  // regular files the read-ahead passed, in that order
    std::atomic<int64_t> takenBytes_{0};   // bytes of those it asked for
    std::atomic<bool> sleeping_{false};
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable moved_;
    int inMemory_ = 0;  // files in a row found in memory
    int skipping_ = 0;  // files still to pass without a look
    std::thread thread_;
};

// Adds to `tally` what copying the entry `name` of the open folder `folder` would count, examining
// the tree with MEASURE_THREADS threads side by side; stops early when `keepGoing` (asked from any
// of them) answers false.
void measureTree(int folder, const std::string& name, CopyTally& tally,
                 const std::function<bool()>& keepGoing);

}  // namespace tw::platform
