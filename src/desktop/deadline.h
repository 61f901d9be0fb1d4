// Asking the application registry within a time limit. The registry reads files from the user's
// folders (mimeapps.list, desktop entries) with blocking opens, so a pipe or a stalled network
// folder under one of those names would hold a command forever; the command answers instead with
// what a registry that knows nothing would have answered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tw {

// How long the registry has to answer (or, for `set-default-app`, to confirm a change).
constexpr auto REGISTRY_TIMEOUT = std::chrono::seconds(10);

// Runs `work` on a thread of its own and waits for its result until `limit` has passed; nothing
// when it has not finished by then. A late worker is left to finish or to end with the process, so
// the caller must not use the registry again after nothing came back. The result is looked at once
// more at the deadline: one that arrived just then is honoured.
template <typename Work>
auto withinDeadline(Work work, std::chrono::steady_clock::duration limit = REGISTRY_TIMEOUT)
    -> std::optional<decltype(work())> {
    using Result = decltype(work());
    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        std::optional<Result> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)]() mutable {
        Result result = work();
        std::lock_guard<std::mutex> hold(shared->lock);
        shared->result = std::move(result);
        shared->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> hold(shared->lock);
    shared->done.wait_until(hold, std::chrono::steady_clock::now() + limit,
                            [&] { return shared->result.has_value(); });
    return std::move(shared->result);
}

}  // namespace tw
