#include "platform/parallel/parallel.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

namespace tw::platform {

namespace {

// The nice value of utility work: below interactive programs, above batch jobs.
constexpr int UTILITY_NICE = 5;

}  // namespace

int activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

void concurrentPerform(size_t count, const std::function<void(size_t)>& body) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            body(i);
    };
    size_t wanted = std::min(count, static_cast<size_t>(activeProcessorCount()));
    std::vector<std::thread> pool;
    for (size_t t = 1; t < wanted; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads: the others (and this one) take the rest
        }
    }
    work();
    for (auto& thread : pool)
        thread.join();
}

void setUtilityPriority() {
    // On Linux a nice value set through the thread id applies to that thread alone. A thread that
    // already runs lower keeps its priority: this never raises one.
    auto self = static_cast<id_t>(gettid());
    errno = 0;
    int current = getpriority(PRIO_PROCESS, self);
    if (errno == 0 && current >= UTILITY_NICE) return;
    setpriority(PRIO_PROCESS, self, UTILITY_NICE);
}

}  // namespace tw::platform
