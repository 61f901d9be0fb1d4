#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/bytes_text.h"
#include "core/request.h"
#include "desktop/app_name.h"
#include "desktop/applications.h"
#include "platform/apps/apps.h"
#include "platform/contenttype/contenttype.h"

namespace tw {

namespace {

// How long the system has to confirm the change, and the longest wait between two looks.
constexpr auto SET_DEFAULT_TIMEOUT = std::chrono::seconds(10);
constexpr auto SET_DEFAULT_SLICE = std::chrono::milliseconds(50);

constexpr const char* MESSAGE_NOT_AN_APPLICATION = "The application can't be found.";

struct SetDefaultRequest {
    std::string path;
    std::string app;
};

std::optional<SetDefaultRequest> readRequest() {
    auto document = readStdinJSON();
    if (!document) return std::nullopt;
    auto path = stringField(*document, "path");
    auto app = stringField(*document, "app");
    if (!path || !app || holdsNul(*path) || holdsNul(*app)) return std::nullopt;
    return SetDefaultRequest{*path, *app};
}

// What the worker that makes the change hands back; shared with it, since a worker that misses
// the deadline outlives the wait.
struct Completion {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::optional<std::string> error;
};

// The type the file is opened as (a link by its target, a missing file by its name).
std::string openedType(const std::string& path) {
    auto type = platform::itemType(path, platform::Links::Follow);
    return type ? type->contentType : platform::contentTypeForName(path);
}

void reply(std::string_view error) {
    emit({{"ok", false}, {"error", error}});
}

}  // namespace

void setDefaultApp(const Args&) {
    auto request = readRequest();
    if (!request) return reply("bad-request");
    auto application = platform::applicationAtPath(request->app);
    if (!application) return reply(MESSAGE_NOT_AN_APPLICATION);

    auto completion = std::make_shared<Completion>();
    std::thread([completion, application = *application, type = openedType(request->path)] {
        auto error = platform::setDefaultApplicationForType(application, type);
        std::lock_guard<std::mutex> hold(completion->lock);
        completion->error = error;
        completion->done = true;
        completion->changed.notify_all();
    }).detach();

    auto deadline = std::chrono::steady_clock::now() + SET_DEFAULT_TIMEOUT;
    std::unique_lock<std::mutex> hold(completion->lock);
    while (!completion->done) {
        // The flag is looked at once more after the deadline, so a change confirmed during the
        // last slice is honoured.
        if (std::chrono::steady_clock::now() >= deadline) {
            if (!completion->done) return reply("timeout");
            break;
        }
        completion->changed.wait_for(hold, SET_DEFAULT_SLICE);
    }
    if (completion->error) return reply(*completion->error);
    hold.unlock();

    auto now = platform::defaultApplicationForFile(request->path);
    if (!now) {
        emit({{"ok", true}});
        return;
    }
    emit({{"ok", true}, {"app", {{"name", appName(*now)}, {"path", now->path}}}});
}

}  // namespace tw
