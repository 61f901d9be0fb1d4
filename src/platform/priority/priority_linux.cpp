#include "platform/priority/priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tw::platform {

namespace {

// From linux/ioprio.h, which glibc does not wrap.
constexpr int IOPRIO_WHO_PROCESS = 1;
constexpr int IOPRIO_CLASS_IDLE = 3;
constexpr int IOPRIO_CLASS_SHIFT = 13;
// The highest nice value: the least CPU time.
constexpr int LOWEST_CPU_PRIORITY = 19;

}  // namespace

bool lowerToBackground() {
    bool cpu = setpriority(PRIO_PROCESS, 0, LOWEST_CPU_PRIORITY) == 0;
    bool io = syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0,
                      IOPRIO_CLASS_IDLE << IOPRIO_CLASS_SHIFT) == 0;
    return cpu && io;
}

}  // namespace tw::platform
