// The `copy` command: copies a list of items one after another with throttled progress,
// cancellation from standard input and roll-back of the item that failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "platform/copyfile/copyfile.h"

namespace tw {

// The shared state of one copy run.
class CopyJob {
public:
    bool cancelled() const;
    void setCancelled(bool value);

    // Writes a progress line, at most one per PROGRESS_INTERVAL unless `force`.
    void report(bool force = false);

    bool clone = true;
    uint32_t delayUs = 0;
    int64_t filesDone = 0;
    int64_t bytesDone = 0;
    int64_t current = 0;
    std::chrono::steady_clock::time_point lastEmit = std::chrono::steady_clock::time_point::min();

private:
    mutable std::mutex lock;
    bool _cancelled = false;
};

constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

// The process's one copy job, created on first use.
CopyJob& copyJob();

// The status callback handed to the file-copy service.
extern platform::copyfile_callback_t copyProgress;

// Copies `from` to `to`, recursively for folders. Returns 0, ECANCELED when cancelled, or a system
// error number. `touchedDestination`, when given, is set once the call went past its checks of the
// cancel flag and the source: from then on whatever is at `to` was made by this call.
int copyItem(const std::string& from, const std::string& to, bool* touchedDestination = nullptr);

// Adds the non-folder entries under `path` and the sizes of its regular files to the totals.
void measure(const std::string& path, int64_t& files, int64_t& bytes);

// One item of a request: either path may be absent (the item is then skipped).
struct CopyItemPaths {
    std::optional<std::string> from;
    std::optional<std::string> to;
};

struct CopyRequest {
    std::vector<CopyItemPaths> items;
    bool clone = true;
    uint32_t delayUs = 0;
};

// The request line; no value when it is not an object with `items`, an array of objects whose
// values are all strings.
std::optional<CopyRequest> parseCopyRequest(std::string_view line);

// The command: reads its request line from standard input.
void copyMain(const Args& input);

}  // namespace tw
