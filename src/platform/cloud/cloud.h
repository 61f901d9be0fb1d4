// Cloud-only files: placeholders whose contents live elsewhere until they are downloaded.
//
// Linux has no system service for them, so the convention is ours. A placeholder is a regular file
// carrying the extended attribute CLOUD_SOURCE_XATTR; its length is the stated size of the content
// (a sparse file, no blocks). The attribute names where the content is (see cloud_source.h): an
// absolute path (a mounted remote, a network share, another disk), a file:// URL, or an rclone
// remote path fetched with the `rclone` program and the user's own rclone configuration.
//
// A download writes the content into a hidden temporary file beside the placeholder and, once it
// is complete and of the stated length, puts it in the placeholder's place in one step: the
// attribute goes with the placeholder and the file is local. A failed or abandoned download leaves
// the placeholder as it was and removes its temporary file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tw::platform {

inline constexpr const char* CLOUD_SOURCE_XATTR = "user.tamberwick.cloud.source";

// True when the item at `path` (following a final symbolic link when `followLinks`) is a regular
// file carrying CLOUD_SOURCE_XATTR, whatever its value. An item that cannot be looked up is not
// cloud-only. One attribute call for every item that is not a placeholder.
bool isCloudOnly(const std::string& path, bool followLinks);

// The size in bytes of the item at `path` itself (a link is not followed); 0 when it cannot be
// looked up.
int64_t statedSize(const std::string& path);

// Bytes available to unprivileged users on the file system of the folder that holds `path`; no
// value when it cannot be read.
std::optional<int64_t> availableCapacityFor(const std::string& path);

// Reads the first byte of the file at `path` (a link is not followed) and returns the error
// number when opening or reading fails. Never blocks on a FIFO and never opens a device: an item
// that is not a regular file answers no error.
std::optional<int> readFirstByte(const std::string& path);

// Progress of downloads, told to a subscription on a thread of the layer's: the fraction done (0 to
// 1) of the download of the file it names, at every change (when it subscribes to a file already
// downloading, the current fraction at once, on the calling thread), and the end of each download,
// whatever its outcome, once `cloudDownloadStatus` tells it.
struct CloudProgressHandler {
    std::function<void(double fraction)> progress;
    std::function<void()> ended;  // may be empty
};
using CloudSubscription = uint64_t;

// Subscribes to the downloads of the file at `path` (the file as it is now: a later download of
// another file put at that path is not reported). A path that cannot be looked up gives a
// subscription that never fires.
CloudSubscription subscribeCloudProgress(const std::string& path, CloudProgressHandler handler);
// Ends a subscription; its handler may still be running on another thread when this returns.
void unsubscribeCloudProgress(CloudSubscription subscription);

struct CloudDownloadOptions {
    // Most bytes a second each download may read; 0 for no limit.
    int64_t bytesPerSecond = 0;
};

// Starts downloading the placeholder at `path` in the background; a download of the same file
// already running is joined, not repeated. Returns a description when the download cannot be
// started (the item is no placeholder, or its attribute names no source that may be used).
std::optional<std::string> startCloudDownload(const std::string& path,
                                              const CloudDownloadOptions& options);

// The download last started from `path`, of the file the path named then (another file may have
// been put there since): whether it is still waiting or under way, and the description of the
// error that ended it, if one did. A new download of the file clears the error.
struct CloudDownloadStatus {
    bool running = false;
    std::optional<std::string> error;
};
CloudDownloadStatus cloudDownloadStatus(const std::string& path);

// Ends every running download at once, for a process about to exit: stops the programs they
// started and removes their temporary files. Downloads are never published afterwards.
void abandonCloudDownloads();

}  // namespace tw::platform
