/*
 * The handler does nothing but set a process-wide flag that is never cleared, and stopRequested
 * polls it, so a stop once noted stays noted.
 */
#include "platform/stopsignal/stopsignal.h"

#include <atomic>
#include <csignal>

namespace tw::platform {

namespace {

std::atomic<bool> stopSignalled{false};
// A lock inside the handler could deadlock with the thread it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void noteStop(int) {
    stopSignalled.store(true);
}

}  // namespace

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = noteStop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        sigaction(sig, &action, nullptr);
}

void leaveStopSignalsToOthers() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        sigaddset(&stops, sig);
    // Adds to the thread's mask; threads it creates later inherit the block.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

bool stopRequested() {
    return stopSignalled.load();
}

}  // namespace tw::platform
