// Fetching with rclone: `rclone copyto SOURCE ./NAME` run in the destination's folder, its JSON log
// read for progress and for its own error message.
#include "platform/cloud/rclone_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/cloud/cloud_source.h"
#include "platform/cloud/files_linux.h"

extern char** environ;

namespace tw::platform::cloud {
namespace {

// Progress every fifth of a second; one attempt only, so that a missing source fails at once
// instead of after three rounds.
const std::vector<std::string> RCLONE_OPTIONS = {
    "copyto", "--use-json-log",       "--stats", "0.2s", "--stats-log-level", "NOTICE", "--retries",
    "1",      "--ask-password=false",
};

// Longest log line kept; rclone's are a few hundred bytes.
constexpr size_t LOG_LINE_MAX = 64u << 10;

std::optional<std::string> findProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t colon = folders.find(':', start);
        std::string folder = folders.substr(start, colon - start);
        // An empty entry or a relative one would mean the working folder: never run from there.
        if (!folder.empty() && folder.front() == '/') {
            std::string candidate = folder + "/" + name;
            struct stat st;
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string::npos) return std::nullopt;
        start = colon + 1;
    }
}

std::vector<std::string> commandLine(const std::string& program, const RcloneCopy& copy) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), RCLONE_OPTIONS.begin(), RCLONE_OPTIONS.end());
    if (copy.bytesPerSecond > 0) {
        argv.push_back("--bwlimit");
        argv.push_back(std::to_string(copy.bytesPerSecond) + "B");
    }
    // After "--" nothing is an option, whatever the placeholder's source starts with.
    argv.push_back("--");
    argv.push_back(copy.source);
    argv.push_back("./" + copy.name);
    return argv;
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeRclone(char* const* argv, int folder, int nullFd, int logFd, pid_t parent) {
    if (dup2(nullFd, STDIN_FILENO) < 0 || dup2(nullFd, STDOUT_FILENO) < 0 ||
        dup2(logFd, STDERR_FILENO) < 0 || fchdir(folder) != 0) {
        _exit(127);
    }
    // Ends with the thread that waits for it, so a helper killed outright leaves no transfer
    // running on its own.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    signal(SIGPIPE, SIG_DFL);  // the helper ignores it; an ignored signal would survive the exec
    sigset_t none;             // and blocks some: a mask survives it too
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    syscall(SYS_close_range, 3u, ~0u, 0u);
    execve(argv[0], argv, environ);
    _exit(127);
}

struct LogReading {
    std::optional<std::string> error;
    std::optional<std::string> fatal;
};

void readLine(std::string_view line, LogReading& reading, RcloneWatcher& watcher) {
    RcloneLogLine read = readRcloneLogLine(line);
    if (read.bytes) watcher.transferred(*read.bytes);
    if (read.error) reading.error = std::move(read.error);
    // The first plain line: a crash's first line says what happened, the rest where.
    if (read.fatal && !reading.fatal) reading.fatal = std::move(read.fatal);
}

// Reads the log to its end, a line at a time; an overlong line is cut.
LogReading readLog(int fd, RcloneWatcher& watcher) {
    LogReading reading;
    std::string pending;
    char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            readLine(std::string_view(pending).substr(start, end - start), reading, watcher);
        pending.erase(0, start);
        if (pending.size() > LOG_LINE_MAX) pending.resize(LOG_LINE_MAX);
    }
    if (!pending.empty()) readLine(pending, reading, watcher);
    return reading;
}

std::optional<int> waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return status;
}

std::string endMessage(int status, const LogReading& reading) {
    if (reading.fatal) return *reading.fatal;
    if (reading.error) return *reading.error;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "rclone could not be started.";
    if (WIFEXITED(status))
        return "rclone ended with status " + std::to_string(WEXITSTATUS(status)) + ".";
    if (WIFSIGNALED(status))
        return "rclone was stopped by signal " + std::to_string(WTERMSIG(status)) + ".";
    return "rclone failed.";
}

}  // namespace

std::optional<std::string> runRclone(const RcloneCopy& copy, RcloneWatcher& watcher) {
    auto program = findProgram("rclone");
    if (!program) return "The rclone program, needed for this file's source, is not installed.";
    std::vector<std::string> args = commandLine(*program, copy);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    Fd null(open("/dev/null", O_RDWR | O_CLOEXEC));
    int pipeFds[2];
    if (!null.valid() || pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::string("rclone could not be started: ") + std::strerror(errno);
    }
    Fd logRead(pipeFds[0]), logWrite(pipeFds[1]);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return std::string("rclone could not be started: ") + std::strerror(errno);
    if (pid == 0) becomeRclone(argv.data(), copy.folder, null.get(), logWrite.get(), parent);
    logWrite = Fd();

    Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    bool go = watcher.started(pid, pidfd.get());
    if (!go) kill(pid, SIGKILL);  // not reaped yet: the pid is still this child's
    LogReading reading = readLog(logRead.get(), watcher);
    auto status = waitFor(pid);
    watcher.ended();
    if (!go) return "The download was abandoned.";
    if (!status) return std::string("rclone could not be followed: ") + std::strerror(errno);
    if (*status == 0) return std::nullopt;
    return endMessage(*status, reading);
}

}  // namespace tw::platform::cloud
