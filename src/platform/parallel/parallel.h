// Parallel loops and thread priority: the few dispatch services commands use, over POSIX threads.
#pragma once

#include <cstddef>
#include <functional>

namespace tw::platform {

// Processors this process may run on (its CPU affinity), at least 1.
int activeProcessorCount();

// Runs `body(i)` for i in 0...count - 1 on a pool of at most activeProcessorCount() threads and
// returns when every call has returned. Calls may run in any order and at the same time; a count
// of 0 runs nothing. When no thread can be started, the calls run on the calling thread.
void concurrentPerform(size_t count, const std::function<void(size_t)>& body);

// Lowers the calling thread to the priority of long work the user is waiting on but not watching
// (threads it starts afterwards inherit it).
void setUtilityPriority();

}  // namespace tw::platform
