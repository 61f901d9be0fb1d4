/*
 * Copies a list of items for a parent process, which sends one request line and then reads events:
 * the total, progress, finished items and one end. The main thread measures and copies, while a
 * detached thread reads further input and marks the shared job cancelled. The copier calls back
 * into the job at each stage; that call updates the counts, reports progress and returns whether
 * to go on. Copying stops at the first item that fails, leaving later ones untried.
 */
#include "files/copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/bytes_text.h"
#include "core/errors.h"
#include "core/reply.h"
#include "core/request.h"
#include "platform/stopsignal/stopsignal.h"

namespace tw {

using platform::CopyStage;
using platform::CopyStatus;

namespace {

const char* stageWord(CopyStage stage) {
    switch (stage) {
        case CopyStage::EntryStart:
            return "start";
        case CopyStage::FileData:
            return "data";
        case CopyStage::EntryDone:
            return "done";
    }
    // Reached only by a value outside the enumeration; with no default case, compilers can warn
    // when a new stage is not handled.
    return "";
}

const char* kindWord(platform::ItemKind kind) {
    switch (kind) {
        case platform::ItemKind::Folder:
            return "folder";
        case platform::ItemKind::File:
            return "file";
        case platform::ItemKind::Link:
            return "link";
        case platform::ItemKind::Other:
            return "other";
    }
    return "";
}

}  // namespace

// Lets a test walk the copy one stage at a time: each status is written as a line, then the copy
// blocks until a line comes back. The files are opened on the first step, events before go, and
// the other end has to follow that order where opening waits for a peer.
void CopyStepper::step(const CopyStatus& status) {
    if (!opened_) {
        opened_ = true;
        events_.open(folder_ + "/events");  // waits for the test to read
        go_.open(folder_ + "/go");          // and to write
    }
    // If either file fails to open, or go reaches its end, the stream stays failed and later steps
    // return at once, so the copy runs on unpaced.
    if (!events_ || !go_) return;
    events_ << stageWord(status.stage) << ' ' << kindWord(status.kind) << ' ' << status.bytes << ' '
            << status.name << '\n'
            << std::flush;
    std::string line;
    std::getline(go_, line);
}

CopyJob::CopyJob(uint32_t delayUs, std::optional<std::string> stepFolder) : delayUs(delayUs) {
    if (stepFolder) stepper.emplace(std::move(*stepFolder));
}

bool CopyJob::cancelled() const {
    if (platform::stopRequested()) return true;
    // The listener thread writes the flag while the copying thread reads it.
    std::lock_guard guard(lock);
    return _cancelled;
}

void CopyJob::setCancelled(bool value) {
    std::lock_guard guard(lock);
    _cancelled = value;
}

// Sends the running counts, at most once per interval unless forced. A forced report also restarts
// the interval.
void CopyJob::report(bool force) {
    auto now = std::chrono::steady_clock::now();
    if (!force && lastEmit && now - *lastEmit < PROGRESS_INTERVAL) return;
    lastEmit = now;
    emit({{"e", "progress"}, {"files", filesDone}, {"bytes", bytesDone + current}});
}

// Returning false asks the copier to stop. Bytes of the entry in progress live in `current` and
// move to `bytesDone` when it ends: with 100 bytes done and 60 of an 80-byte file copied, the
// report says 160, then 180 once the file is finished.
bool CopyJob::copyProgress(const CopyStatus& status) {
    if (stepper) stepper->step(status);
    switch (status.stage) {
        case CopyStage::EntryStart:
            current = 0;
            break;
        case CopyStage::FileData:
            current = status.bytes;
            report();
            if (delayUs != 0) std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            break;
        case CopyStage::EntryDone:
            // Cleared before the report below, or the entry's bytes would be counted twice.
            current = 0;
            filesDone += 1;
            bytesDone += status.bytes;
            report();
            if (delayUs != 0) std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            break;
    }
    // Checked after the delay, so a cancel that arrives during the sleep takes effect at this
    // stage.
    return !cancelled();
}

namespace {

// The cancel listener: a "cancel" line or the end of input stops the copy. It shares the job and
// the reader with the main thread, which may end the process while it still waits for a line.
void listenForCancel(std::shared_ptr<CopyJob> job, std::shared_ptr<LineReader> lines) {
    platform::leaveStopSignalsToOthers();
    while (auto line = lines->next()) {
        if (*line == "cancel") break;
    }
    job->setCancelled(true);
}

// One malformed item refuses the whole request. An item that merely lacks "from" or "to" is kept,
// so that positions still match the caller's list.
std::optional<std::vector<CopyItemPaths>> parseItems(const Json& request) {
    const Json* items = member(request, "items");
    if (!items || !items->is_array()) return std::nullopt;
    std::vector<CopyItemPaths> parsed;
    for (const Json& item : *items) {
        if (!onlyStringMembers(item)) return std::nullopt;
        CopyItemPaths paths{stringField(item, "from"), stringField(item, "to")};
        if ((paths.from && holdsNul(*paths.from)) || (paths.to && holdsNul(*paths.to))) {
            return std::nullopt;
        }
        parsed.push_back(std::move(paths));
    }
    return parsed;
}

uint32_t delayFrom(const Json& request) {
    auto ms = intField(request, "delayMs");
    if (!ms || *ms < 1) return 0;
    // The cap is applied in milliseconds, before the conversion to microseconds: 5 becomes 5000.
    return static_cast<uint32_t>(std::min(*ms, COPY_DELAY_MAX_MS) * 1000);
}

std::string failureWord(int error) {
    if (error == EEXIST) return "exists";
    if (error == ENOSPC) return "no-space";
    return errnoText(error);
}

}  // namespace

std::optional<CopyRequest> parseCopyRequest(std::string_view line) {
    auto request = parseRequest(line);
    if (!request) return std::nullopt;
    auto items = parseItems(*request);
    if (!items) return std::nullopt;
    return CopyRequest{std::move(*items), boolField(*request, "clone").value_or(true),
                       delayFrom(*request)};
}

// Success stands even when a cancel came in meanwhile, so a finished item still counts as done.
// EEXIST also keeps its own meaning.
int copyItem(CopyJob& job, platform::FileCopier& copier, const std::string& from,
             const std::string& to) {
    int error = copier.copyItem(
        from, to, [&job](const CopyStatus& status) { return job.copyProgress(status); });
    // A failure after the parent asked to stop is the stop.
    if (error != 0 && error != EEXIST && job.cancelled()) return ECANCELED;
    return error;
}

void copyMain(const Args&) {
    auto lines = std::make_shared<LineReader>(STDIN_FILENO);
    auto first = lines->next();
    auto request = first ? parseCopyRequest(*first) : std::nullopt;
    if (!request) {
        emit({{"e", "end"}, {"done", 0}, {"error", "bad-request"}});
        return;
    }
    const char* stepFolder = std::getenv(COPY_STEP_ENV);
    auto job = std::make_shared<CopyJob>(
        request->delayUs, stepFolder ? std::optional<std::string>(stepFolder) : std::nullopt);
    // A file manager quitting or a terminal closing stops the copy as a cancel does, so that the
    // item in progress is rolled back.
    platform::catchStopSignals();
    // Started only after the request line is read, because both threads use the same reader. The
    // caller must keep its end of the input open: closing it right after the request cancels the
    // copy.
    std::thread(listenForCancel, job, lines).detach();
    const char* readAhead = std::getenv(COPY_READ_AHEAD_ENV);
    platform::FileCopier copier(
        {.clone = request->clone, .readAhead = !readAhead || std::string_view(readAhead) != "0"});

    const auto& items = request->items;
    platform::CopyTally total;
    auto keepGoing = [&job] { return !job->cancelled(); };
    // Only what will be copied counts: an item without a destination is skipped.
    for (const auto& item : items) {
        // A cancel cuts the measuring short, so the total sent below may then be too low.
        if (item.from && item.to) copier.measure(*item.from, total, keepGoing);
    }
    emit({{"e", "total"}, {"files", total.files}, {"bytes", total.bytes}});

    int done = 0;
    for (size_t index = 0; index < items.size(); ++index) {
        const auto& item = items[index];
        if (!item.from || !item.to) continue;
        int error = copyItem(*job, copier, *item.from, *item.to);
        if (error == 0) {
            done += 1;
            // The index is the position in the request, so skipped items leave gaps: with the
            // second of three lacking a destination, the events carry 0 and 2 while `done` reaches
            // 2.
            emit({{"e", "item"}, {"index", index}});
            continue;
        }
        // Forced, so that the last counts reach the caller before the end event even within the
        // interval.
        job->report(true);
        if (error == ECANCELED) {
            emit({{"e", "end"}, {"done", done}, {"cancelled", true}});
        } else {
            emit({{"e", "end"},
                  {"done", done},
                  {"error", failureWord(error)},
                  {"path", *item.from}});
        }
        return;
    }
    job->report(true);
    emit({{"e", "end"}, {"done", done}});
}

}  // namespace tw
