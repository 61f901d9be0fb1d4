// The `copy` command: copies a list of items one after another with throttled progress,
// cancellation from standard input and roll-back of the item that failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "platform/copyfile/copyfile.h"

namespace tw {

constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};
// `delayMs` is clamped to this many milliseconds.
constexpr int64_t COPY_DELAY_MAX_MS = 1000;

// One item of a request: either path may be absent (the item is then skipped).
struct CopyItemPaths {
    std::optional<std::string> from;
    std::optional<std::string> to;
};

// The request line, read once.
struct CopyRequest {
    std::vector<CopyItemPaths> items;
    bool clone = true;     // `clone`; true unless a boolean says otherwise
    uint32_t delayUs = 0;  // `delayMs` clamped to 0..1000, in microseconds
};

// The request line; no value when it is not an object with `items`, an array of objects whose
// values are all strings, or when a `from` or `to` holds a NUL byte (no path can).
std::optional<CopyRequest> parseCopyRequest(std::string_view line);

// A test hook. With TAMBERWICK_COPY_STEP naming a folder that holds two FIFOs, "events" and
// "go", the copy writes every stage of every entry to "events" as a line "STAGE KIND BYTES NAME"
// (STAGE: start, data or done; KIND: folder, file, link or other) and waits for a line on "go"
// before it goes on, so that a test can act at an exact point of a copy. When "go" ends, the copy
// goes on without waiting.
constexpr const char* COPY_STEP_ENV = "TAMBERWICK_COPY_STEP";

// With TAMBERWICK_COPY_READ_AHEAD set to "0", folders are copied without reading ahead (for
// measurements and tests: a copy does the same with and without).
constexpr const char* COPY_READ_AHEAD_ENV = "TAMBERWICK_COPY_READ_AHEAD";

class CopyStepper {
  public:
    explicit CopyStepper(std::string folder) : folder_(std::move(folder)) {}
    void step(const platform::CopyStatus& status);

  private:
    std::string folder_;
    std::ofstream events_;
    std::ifstream go_;
    bool opened_ = false;
};

// The state of one copy run. The cancel listener sets the cancel flag from its own thread; every
// other member belongs to the main thread.
class CopyJob {
  public:
    CopyJob(uint32_t delayUs, std::optional<std::string> stepFolder);

    // True once the parent asked to stop: a "cancel" line, the end of input, or a stop signal.
    bool cancelled() const;
    void setCancelled(bool value);

    // Writes a progress line, at most one per PROGRESS_INTERVAL unless `force`.
    void report(bool force = false);

    // The copy's progress callback: counts what the copy did, reports it and pauses for
    // `delayUs`; answers false once the job is cancelled.
    bool copyProgress(const platform::CopyStatus& status);

    const uint32_t delayUs;
    int64_t filesDone = 0;
    int64_t bytesDone = 0;
    int64_t current = 0;  // bytes of the file being copied so far
    // When the last progress line was written; none yet stands for the distant past.
    std::optional<std::chrono::steady_clock::time_point> lastEmit;

  private:
    mutable std::mutex lock;
    bool _cancelled = false;
    std::optional<CopyStepper> stepper;
};

// Copies `from` to `to` with `copier`, reporting to `job`. Returns 0, ECANCELED when the job was
// cancelled, or the system error of the failure; a failed item leaves nothing at `to`.
int copyItem(CopyJob& job, platform::FileCopier& copier, const std::string& from,
             const std::string& to);

// The command: reads its request line from standard input.
void copyMain(const Args& input);

}  // namespace tw
