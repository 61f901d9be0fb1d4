/*
 * Hands work from other threads to one looping thread through a locked deque. A single condition
 * variable serves both directions: it tells the loop that work came, and waiting posters that room
 * came. The background queue runs the same loop on a detached thread.
 */
#include "cloud/main_queue.h"

#include <thread>

namespace tw {

void MainQueue::post(std::function<void()> work) {
    {
        std::lock_guard guard(lock_);
        work_.push_back(std::move(work));
    }
    // Wakes all: a single wake-up could go to a poster waiting for room.
    changed_.notify_all();
}

void MainQueue::postWhenRoom(std::function<void()> work) {
    {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return work_.size() < ROOM; });
        work_.push_back(std::move(work));
    }
    changed_.notify_all();
}

void MainQueue::run(std::chrono::milliseconds interval, const std::function<void()>& repeat) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point due = Clock::now() + interval;
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock guard(lock_);
            changed_.wait_until(guard, due, [this] { return !work_.empty(); });
            if (!work_.empty()) {
                next = std::move(work_.front());
                work_.pop_front();
            }
        }
        // The lock is released before the work runs, so work may itself post here.
        changed_.notify_all();
        if (next) next();
        if (Clock::now() < due) continue;
        repeat();
        // A late round is not made up for: the next one comes a full interval later.
        due += interval;
        if (due < Clock::now()) due = Clock::now() + interval;
    }
}

void BackgroundQueue::post(std::function<void()> work) {
    // A failed start leaves the flag unset, so the next post tries again.
    try {
        std::call_once(started_, [this] {
            std::thread([this] { queue_.run(std::chrono::hours(1), [] {}); }).detach();
        });
    } catch (const std::system_error&) {
        work();  // no thread to be had: do it here rather than never
        return;
    }
    queue_.post(std::move(work));
}

}  // namespace tw
