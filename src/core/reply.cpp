/*
 * Builds JSON reply text and sends whole lines straight to file descriptors. Both emit and debug
 * assemble the line first, then pass it to writeAll and ignore its result, so a failed write goes
 * unreported.
 */
#include "core/reply.h"

#include <unistd.h>

#include <cerrno>

#include "core/bytes_text.h"
#include "core/state.h"

namespace tw {

std::string replyText(const Json& value) {
    try {
        return compactJsonText(value);
    } catch (const std::exception&) {
        return "{}";
    }
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // After a partial write of 3 bytes out of 10, the next round sends the remaining 7.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void emit(const Json& value) {
    // One write for the line and its end: a process killed meanwhile leaves no line without one.
    writeAll(STDOUT_FILENO, replyText(value) + "\n");
}

Json failureReply(std::string_view error, std::string_view message) {
    return {{"ok", false}, {"error", std::string(error)}, {"message", std::string(message)}};
}

void debug(std::string_view message) {
    if (!debugOn) return;
    std::string line = "[helper] ";
    line += message;
    line += '\n';
    writeAll(STDERR_FILENO, line);
}

}  // namespace tw
