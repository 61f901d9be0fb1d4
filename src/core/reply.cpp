#include "core/reply.h"

#include <unistd.h>

#include <cerrno>

#include "core/state.h"

namespace tw {

std::string replyText(const Json& value) {
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception&) {
        return "{}";
    }
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void emit(const Json& value) {
    writeAll(STDOUT_FILENO, replyText(value));
    writeAll(STDOUT_FILENO, "\n");
}

void debug(std::string_view message) {
    if (!debugOn) return;
    std::string line = "[helper] ";
    line += message;
    line += '\n';
    writeAll(STDERR_FILENO, line);
}

}  // namespace tw
