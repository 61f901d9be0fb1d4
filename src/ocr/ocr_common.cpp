#include "ocr/ocr_common.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/messages.h"
#include "platform/cloud/cloud.h"
#include "platform/filetree/filetree.h"
#include "platform/priority/priority.h"

namespace tw {

namespace {

// Set by whichever of the command and the watchdog begins the reply line first. The other then
// never writes: a reply line is two writes, and a second line would be a second answer.
std::atomic<bool> replyClaimed{false};

bool claimReply() {
    return !replyClaimed.exchange(true);
}

// A time-out this long never fires within the life of a process.
constexpr double NEVER_SECONDS = 1e9;

}  // namespace

std::optional<Json> ocrRefusal(const std::string& path) {
    platform::ItemStatus status = platform::itemStatus(path);
    if (status.error != 0) return failureReply("missing", std::strerror(status.error));
    if (platform::isCloudOnly(path, false)) return failureReply("in-cloud", MESSAGE_IN_CLOUD);
    return std::nullopt;
}

Json ocrTimeoutReply(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", seconds);
    return {{"ok", false},
            {"error", "timeout"},
            {"message", std::string("Reading took longer than ") + text + " seconds."}};
}

void ocrWatchdog(double seconds, std::function<Json()> makeReply) {
    if (!(seconds < NEVER_SECONDS)) return;
    auto delay = std::chrono::duration<double>(std::max(0.0, seconds));
    std::thread([delay, makeReply = std::move(makeReply)] {
        std::this_thread::sleep_for(delay);
        if (!claimReply()) return;
        emit(makeReply());
        // Not exit(): the main thread may be inside the recogniser or the decoder, whose static
        // objects must not be torn down under it.
        _exit(0);
    }).detach();
}

void ocrBackground(bool background) {
    if (background) platform::lowerToBackground();
}

bool ocrMayRead(const std::string* path, bool background) {
    if (!path) {
        ocrReply(failureReply("failed", MESSAGE_NO_FILE_NAMED));
        return false;
    }
    ocrBackground(background);
    if (auto refusal = ocrRefusal(*path)) {
        ocrReply(*refusal);
        return false;
    }
    return true;
}

void ocrReply(const Json& reply) {
    if (claimReply()) {
        emit(reply);
        return;
    }
    while (true)
        pause();
}

}  // namespace tw
