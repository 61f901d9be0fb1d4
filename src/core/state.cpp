#include "core/state.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace tw {

bool debugOn = false;
Args args;

namespace {

// A background job of a non-interactive shell starts with SIGINT and SIGQUIT ignored, and a parent
// may hand down any mask. Commands expect the defaults, except SIGPIPE: a write to a parent that
// has gone away must come back as EPIPE so that a copy can still roll back before the process ends.
void resetSignals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        signal(sig, SIG_DFL);
    }
    signal(SIGPIPE, SIG_IGN);
}

// A parent may start us with a standard stream closed: the next descriptor opened (a display
// connection, a file being copied) would take its number, and a reply would be written into it.
void fillClosedStandardStreams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Filled in order, the lowest free descriptor is `fd` itself.
        if (open("/dev/null", O_RDWR) < 0) return;
    }
}

}  // namespace

void startUp(int argc, char** argv) {
    fillClosedStandardStreams();
    debugOn = std::getenv("TAMBERWICK_HELPER_DEBUG") != nullptr;
    resetSignals();
    args.clear();
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
}

}  // namespace tw
