// Inside the cloud layer: fetching a remote file with the `rclone` program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tw::platform::cloud {

// Follows one run of rclone; the download that started it implements it.
class RcloneWatcher {
  public:
    virtual ~RcloneWatcher() = default;
    // The program runs as `pid`; `pidfd` (-1 where the kernel has none) stops it safely from
    // another thread until `ended` is called. False when the run must stop at once.
    virtual bool started(pid_t pid, int pidfd) = 0;
    // Bytes transferred so far, as rclone counts them.
    virtual void transferred(int64_t bytes) = 0;
    // The program has ended and is reaped: `pid` and `pidfd` are no longer valid.
    virtual void ended() = 0;
};

struct RcloneCopy {
    std::string source;          // "REMOTE:PATH" or ":BACKEND...:PATH"
    int folder = -1;             // descriptor of the destination's folder
    std::string name;            // the destination's name in it; the file exists already
    int64_t bytesPerSecond = 0;  // 0: no limit
};

// Runs `rclone copyto` with the user's own configuration, never letting it read the helper's
// standard input (an encrypted configuration would otherwise take requests as its password).
// Nothing on success; else rclone's own message, or why it could not be run.
std::optional<std::string> runRclone(const RcloneCopy& copy, RcloneWatcher& watcher);

}  // namespace tw::platform::cloud
