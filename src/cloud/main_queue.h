// The main thread's run loop: work handed over by other threads, run in order, and a task repeated
// at a fixed interval.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "cloud/fetcher.h"

namespace tw {

class MainQueue : public WorkQueue {
  public:
    // Work waiting past this many items makes posting with postWhenRoom wait: a parent that writes
    // requests faster than they are handled cannot grow memory without end.
    static constexpr size_t ROOM = 4096;

    // Any thread; never waits.
    void post(std::function<void()> work) override;
    // Any thread but the main one; waits while the queue is full.
    void postWhenRoom(std::function<void()> work);
    // Runs posted work in order and `repeat` every `interval`, on the calling thread, for ever.
    [[noreturn]] void run(std::chrono::milliseconds interval, const std::function<void()>& repeat);

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> work_;
};

// Work run in order on one thread of its own, started at the first post: a burst of requests
// starts one thread, not one each.
class BackgroundQueue : public WorkQueue {
  public:
    void post(std::function<void()> work) override;

  private:
    MainQueue queue_;
    std::once_flag started_;
};

}  // namespace tw
