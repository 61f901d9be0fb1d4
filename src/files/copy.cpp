#include "files/copy.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "core/errors.h"
#include "core/reply.h"
#include "core/request.h"

namespace tw {

using platform::CopyStage;
using platform::CopyStatus;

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

bool CopyJob::copyProgress(const CopyStatus& status) {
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
            current = 0;
            filesDone += 1;
            bytesDone += status.bytes;
            report();
            if (delayUs != 0) std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            break;
    }
    return !cancelled();
}

namespace {

// The cancel listener: a "cancel" line or the end of input stops the copy. It shares the job and
// the reader with the main thread, which may end the process while it still waits for a line.
void listenForCancel(std::shared_ptr<CopyJob> job, std::shared_ptr<LineReader> lines) {
    while (auto line = lines->next()) {
        if (*line == "cancel") break;
    }
    job->setCancelled(true);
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
    auto job = std::make_shared<CopyJob>(request->delayUs);
    std::thread(listenForCancel, job, lines).detach();
    platform::FileCopier copier({.clone = request->clone});

    const auto& items = request->items;
    platform::CopyTally total;
    auto keepGoing = [&job] { return !job->cancelled(); };
    for (const auto& item : items) {
        if (item.from) copier.measure(*item.from, total, keepGoing);
    }
    emit({{"e", "total"}, {"files", total.files}, {"bytes", total.bytes}});

    int done = 0;
    for (size_t index = 0; index < items.size(); ++index) {
        const auto& item = items[index];
        if (!item.from || !item.to) continue;
        int error = copyItem(*job, copier, *item.from, *item.to);
        if (error == 0) {
            done += 1;
            emit({{"e", "item"}, {"index", index}});
            continue;
        }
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
