#include "desktop/arrange.h"

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/bytes_text.h"
#include "core/numbers.h"
#include "core/request.h"
#include "desktop/accessibility.h"
#include "desktop/app_name.h"
#include "desktop/deadline.h"
#include "desktop/reply_once.h"
#include "platform/apps/apps.h"
#include "platform/filetree/filetree.h"

namespace tw {

namespace {

constexpr const char* DETAIL_LARGER = "The app kept its window larger than the tile.";
constexpr const char* DETAIL_UNMOVABLE = "The app would not let its window be moved.";

using Clock = std::chrono::steady_clock;

// What the opening worker shares with the main flow; kept alive by the worker, which may still
// be opening after the command has replied.
struct Shared {
    std::mutex lock;
    std::condition_variable opened;
    std::vector<Pending> items;
    bool accepted = false;   // the permission check passed and `items` holds the request's
    size_t outstanding = 0;  // opens asked for and not yet completed
};

// An open to carry out: the item's index and the application chosen for it.
struct Open {
    size_t index;
    platform::Application application;
};

// Opens the documents one after another (the application registry serves one thread at a time),
// recording each result under the lock as it comes.
void openAll(std::shared_ptr<Shared> shared, std::vector<Open> opens) {
    for (const Open& open : opens) {
        std::string path;
        {
            std::lock_guard guard(shared->lock);
            path = shared->items[open.index].path;
        }
        std::optional<pid_t> pid;
        std::optional<std::string> error;
        platform::ItemStatus status = platform::targetStatus(path);
        if (status.error != 0) {
            // Started on a document that is not there, an application would only show an error.
            error = std::strerror(status.error);
        } else {
            platform::Launched launched = platform::launchApplication(open.application, {path});
            if (launched.pids.empty()) {
                error = launched.error;
            } else {
                pid = launched.pids.front();
            }
        }
        std::lock_guard guard(shared->lock);
        Pending& item = shared->items[open.index];
        if (pid) {
            item.app = pid;
        } else {
            item.outcome = "failed";
            if (error && !error->empty()) item.detail = *error;
        }
        --shared->outstanding;
        shared->opened.notify_all();
    }
}

std::string numberList(const std::vector<std::optional<pid_t>>& pids) {
    std::string text = "[";
    for (size_t index = 0; index < pids.size(); ++index) {
        if (index > 0) text += ", ";
        text += std::to_string(pids[index].value_or(-1));
    }
    return text + "]";
}

// Titles are any client's text: written as JSON strings, so that a line feed or a terminal's
// control sequence in one can neither forge a debug line nor reach the terminal reading them.
std::string quotedList(const std::vector<std::string>& texts) {
    std::string text = "[";
    for (size_t index = 0; index < texts.size(); ++index) {
        if (index > 0) text += ", ";
        appendJsonString(text, texts[index]);
    }
    return text + "]";
}

void debugWindows(Windows& windows, pid_t pid, const std::vector<WindowId>& found) {
    if (!debugOn) return;
    std::vector<std::string> titles;
    std::vector<std::string> docs;
    for (WindowId window : found) {
        titles.push_back(axCopy(windows, window, "AXTitle").value_or("?"));
        docs.push_back(axCopy(windows, window, "AXDocument").value_or("-"));
    }
    // The launcher returns once the process has started.
    debug("pid " + std::to_string(pid) + " finished=true windows=" + std::to_string(found.size()) +
          " titles=" + quotedList(titles) + " docs=" + quotedList(docs));
}

// The unclaimed window that best shows the document: the first with the highest score above 0.
std::optional<WindowId> chooseWindow(Windows& windows, const std::vector<WindowId>& found,
                                     const std::vector<WindowId>& claimed,
                                     const std::string& path) {
    std::optional<WindowId> chosen;
    int best = 0;
    for (WindowId window : found) {
        if (std::find(claimed.begin(), claimed.end(), window) != claimed.end()) continue;
        int score = matchScore(windows, window, path);
        if (score > best) {
            chosen = window;
            best = score;
        }
    }
    return chosen;
}

Json itemsReply(const std::vector<Pending>& items) {
    Json list = Json::array();
    for (const Pending& item : items)
        list.push_back(replyItem(item));
    return list;
}

Json failure(const char* error) {
    return {{"ok", false}, {"error", error}, {"items", Json::array()}};
}

// The items' state for the search, copied under the lock.
std::vector<Pending> snapshot(Shared& shared) {
    std::lock_guard guard(shared.lock);
    return shared.items;
}

// The windows that may show an item's document: those of the process that opened it and of its
// descendants. A process that ended without a window handed the document on, as launcher scripts
// and applications that keep one instance do: then any window that appeared since the command
// started may be it, and the title decides.
std::vector<WindowId> candidateWindows(Windows& windows, pid_t pid,
                                       const std::vector<WindowId>& before) {
    std::vector<WindowId> found = windowsOf(windows, pid);
    if (!found.empty() || !platform::processEnded(pid)) return found;
    for (WindowId window : windows.allWindows()) {
        if (std::find(before.begin(), before.end(), window) == before.end())
            found.push_back(window);
    }
    return found;
}

// One pass of the window search over every unresolved item. True when some item is still
// waiting for its application or its window.
bool searchPass(Windows& windows, Shared& shared, const std::vector<WindowId>& before,
                std::vector<WindowId>& claimed,
                std::vector<std::optional<WindowId>>& placedWindows) {
    bool waiting = false;
    std::vector<Pending> items = snapshot(shared);
    for (size_t index = 0; index < items.size(); ++index) {
        const Pending& item = items[index];
        if (item.outcome) continue;
        if (!item.app) {
            waiting = true;
            continue;
        }
        std::vector<WindowId> found = candidateWindows(windows, *item.app, before);
        debugWindows(windows, *item.app, found);
        auto window = chooseWindow(windows, found, claimed, item.path);
        if (!window) {
            waiting = true;
            continue;
        }
        claimed.push_back(*window);
        bool placedOk = place(windows, *window, item.rect.x, item.rect.y, item.rect.w, item.rect.h);
        auto actual = frameOf(windows, *window);
        std::lock_guard guard(shared.lock);
        decide(shared.items[index], placedOk, actual);
        placedWindows[index] = window;
    }
    return waiting;
}

// Brings forward each application that received a placed window, once, in the order of its first
// placed item.
void bringForward(Windows& windows, const std::vector<Pending>& items,
                  const std::vector<std::optional<WindowId>>& placedWindows) {
    std::vector<pid_t> activated;
    for (size_t index = 0; index < items.size(); ++index) {
        const Pending& item = items[index];
        if (item.outcome != "placed" || !item.app || !placedWindows[index]) continue;
        if (std::find(activated.begin(), activated.end(), *item.app) != activated.end()) continue;
        activated.push_back(*item.app);
        windows.activate(*placedWindows[index]);
    }
}

// The application that opens each item's document, asked of the registry without the lock (which
// a display that went away needs to answer). A registry that does not answer within its time limit
// (a pipe under the name of mimeapps.list) knows no application: every item is then "no-app", and
// the registry is not used again.
std::vector<std::optional<platform::Application>> defaultApplications(
    const std::vector<Pending>& items) {
    std::vector<std::string> paths;
    for (const Pending& item : items)
        paths.push_back(item.path);
    auto chosen = withinDeadline([paths] {
        std::vector<std::optional<platform::Application>> applications;
        for (const std::string& path : paths)
            applications.push_back(platform::defaultApplicationForFile(path));
        return applications;
    });
    return chosen ? std::move(*chosen)
                  : std::vector<std::optional<platform::Application>>(items.size());
}

}  // namespace

std::chrono::milliseconds arrangeSearchWait() {
    const char* text = std::getenv("TAMBERWICK_ARRANGE_SEARCH_SECONDS");
    if (text != nullptr) {
        auto seconds = parseDecimal(text);
        if (seconds && *seconds > 0 && *seconds <= 3600)
            return std::chrono::milliseconds(std::llround(*seconds * 1000));
    }
    return ARRANGE_SEARCH_WAIT;
}

std::optional<std::vector<Pending>> parseArrangeRequest(const Json& request) {
    const Json* items = member(request, "items");
    if (!items || !items->is_array()) return std::nullopt;
    std::vector<Pending> pending;
    for (const Json& element : *items) {
        if (!element.is_object()) return std::nullopt;
        auto path = stringField(element, "path");
        auto x = numberField(element, "x");
        auto y = numberField(element, "y");
        auto w = numberField(element, "w");
        auto h = numberField(element, "h");
        if (!path || !x || !y || !w || !h) continue;
        if (holdsNul(*path)) return std::nullopt;
        pending.push_back({*path, {*x, *y, *w, *h}});
    }
    return pending;
}

void decide(Pending& item, bool placedOk, const std::optional<platform::WindowFrame>& actual) {
    item.actual = actual;
    const platform::WindowFrame& target = item.rect;
    if (placedOk && actual && std::fabs(actual->x - target.x) < ARRANGE_TOLERANCE &&
        std::fabs(actual->y - target.y) < ARRANGE_TOLERANCE) {
        item.outcome = "placed";
        if (actual->w > target.w + ARRANGE_TOLERANCE || actual->h > target.h + ARRANGE_TOLERANCE)
            item.detail = DETAIL_LARGER;
        return;
    }
    item.outcome = "failed";
    item.detail = DETAIL_UNMOVABLE;
}

Json replyItem(const Pending& item) {
    Json reply = {{"path", item.path}, {"outcome", item.outcome.value_or("no-window")}};
    if (item.appName) reply["app"] = *item.appName;
    if (item.detail) reply["detail"] = *item.detail;
    if (item.actual) {
        reply["actual"] = {{"x", item.actual->x},
                           {"y", item.actual->y},
                           {"w", item.actual->w},
                           {"h", item.actual->h}};
    }
    return reply;
}

void arrange(const Args& /*input*/) {
    auto request = readStdinJSON();
    auto items = request ? parseArrangeRequest(*request) : std::nullopt;
    if (!items) {
        emit(failure("bad-input"));
        return;
    }
    auto shared = std::make_shared<Shared>();
    ReplyOnce reply;
    // The display may end or stop answering while we work: answer with what is known by then. One
    // that does so before the permission check has answered cannot be driven at all (`trusted`
    // would say false), and answering {"ok":true} then would drop every item without a word.
    auto limit = ARRANGE_OPEN_WAIT + arrangeSearchWait() + ARRANGE_SLACK;
    auto windows = Windows::open(
        [shared, &reply] {
            std::lock_guard guard(shared->lock);
            if (!shared->accepted) {
                reply.emit(failure("not-trusted"));
                return;
            }
            reply.emit({{"ok", true}, {"items", itemsReply(shared->items)}});
        },
        limit);
    if (!trusted(windows.get(), false)) {
        reply.emit(failure("not-trusted"));
        return;
    }
    {
        std::lock_guard guard(shared->lock);
        shared->items = std::move(*items);
        shared->accepted = true;
    }
    std::vector<WindowId> before = windows->allWindows();

    std::vector<Open> opens;
    auto chosen = defaultApplications(shared->items);
    for (size_t index = 0; index < shared->items.size(); ++index) {
        std::lock_guard guard(shared->lock);
        std::optional<platform::Application>& application = chosen[index];
        Pending& item = shared->items[index];
        if (!application) {
            item.outcome = "no-app";
            continue;
        }
        item.appName = appName(*application);
        opens.push_back({index, std::move(*application)});
    }
    shared->outstanding = opens.size();
    if (!opens.empty()) std::thread(openAll, shared, std::move(opens)).detach();

    bool allIn = false;
    {
        std::unique_lock guard(shared->lock);
        allIn = shared->opened.wait_for(guard, ARRANGE_OPEN_WAIT,
                                        [&] { return shared->outstanding == 0; });
    }
    std::vector<std::optional<pid_t>> pids;
    for (const Pending& item : snapshot(*shared))
        pids.push_back(item.app);
    debug(std::string("open completions: ") + (allIn ? "all in" : "timed out") +
          "; apps: " + numberList(pids));

    auto deadline = Clock::now() + arrangeSearchWait();
    std::vector<WindowId> claimed;
    std::vector<std::optional<WindowId>> placedWindows(pids.size());
    while (!pids.empty()) {
        bool waiting = searchPass(*windows, *shared, before, claimed, placedWindows);
        if (!waiting) break;
        std::this_thread::sleep_for(ARRANGE_PASS_PAUSE);
        if (Clock::now() >= deadline) break;
    }
    std::vector<Pending> final = snapshot(*shared);
    bringForward(*windows, final, placedWindows);
    reply.emit({{"ok", true}, {"items", itemsReply(final)}});
}

}  // namespace tw
