/*
 * Answers questions about a process by reading its entries under /proc, and about the user through
 * the password database. Both /proc lookups reject ids below 1 before building a path, and nothing
 * is cached, so each call reports the state at that moment. Failures of every kind come back as no
 * value, without the reason.
 */
#include "platform/procinfo/procinfo.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace tw::platform {

namespace {

std::string procPath(pid_t pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// Only positive ids name one process; /proc has no entry for the others.
bool plausible(pid_t pid) {
    return pid > 0;
}

}  // namespace

std::optional<std::string> processName(pid_t pid) {
    if (!plausible(pid)) return std::nullopt;
    int fd = open(procPath(pid, "comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[64];
    ssize_t n;
    do {
        n = read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return std::nullopt;
    std::string name(buffer, static_cast<size_t>(n));
    // The kernel ends the name with a newline: the five bytes "bash\n" become "bash".
    if (name.back() == '\n') name.pop_back();
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string> workingDirectory(pid_t pid) {
    if (!plausible(pid)) return std::nullopt;
    char buffer[PATH_MAX];
    ssize_t n = readlink(procPath(pid, "cwd").c_str(), buffer, sizeof buffer);
    // readlink adds no terminator and cuts silently, so a completely filled buffer may hold a
    // shortened path and is refused.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

std::optional<std::string> loginShell() {
    const passwd* entry = getpwuid(getuid());
    if (!entry || !entry->pw_shell || !*entry->pw_shell) return std::nullopt;
    return std::string(entry->pw_shell);
}

}  // namespace tw::platform
