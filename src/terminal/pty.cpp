#include "terminal/pty.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <thread>

#include "core/request.h"
#include "platform/procinfo/procinfo.h"

namespace tw {

namespace {

constexpr char START_FAILURE_TEXT[] = "tamberwick-helper: could not start ";
// How long the output relay may go on passing the terminal's last output once the shell has ended.
constexpr auto FINAL_OUTPUT_WAIT = std::chrono::seconds(1);
constexpr cc_t ERASE_DEL = 127;
constexpr char LOGIN_FLAG[] = "-l";

// What the threads share once the shell runs. Never destroyed: detached threads may still use it
// while the process ends.
struct Session {
    int master = -1;
    pid_t shell = -1;
    std::binary_semaphore outputEnded{0};
    // Held by the main thread from the moment it reaps the shell, so that no hang-up can signal a
    // process id the system has handed out again.
    std::mutex signalLock;
};

Session& session() {
    static Session* shared = new Session;
    return *shared;
}

// Everything the child needs, prepared before the fork so that between fork and exec the child
// makes nothing but system calls.
struct ShellLaunch {
    std::string path;
    std::string name;  // argument 0: the last component of the path
    std::string failureText;
    unsigned descriptorLimit = 0;
};

ShellLaunch prepareLaunch(const std::string& shell) {
    ShellLaunch launch;
    launch.path = shell;
    launch.name = shell.substr(shell.rfind('/') + 1);
    launch.failureText = START_FAILURE_TEXT + shell + "\r\n";
    rlimit limit{};
    launch.descriptorLimit =
        getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
            ? static_cast<unsigned>(limit.rlim_cur)
            : 65536;
    return launch;
}

[[noreturn]] void failStart(const Json& message) {
    ctlSend(message);
    _exit(1);
}

void makeBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// The system's own terminal settings, with UTF-8 input editing and DEL as the erase key, which is
// what the terminal view sends for Backspace. No value: let the system choose.
std::optional<termios> terminalSettings() {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return std::nullopt;
    termios settings{};
    bool known = tcgetattr(slave, &settings) == 0;
    close(master);
    close(slave);
    if (!known) return std::nullopt;
    settings.c_iflag |= IUTF8;
    settings.c_cc[VERASE] = ERASE_DEL;
    return settings;
}

// In the child. The shell must not inherit the parent's descriptors (the control channel among
// them) nor the helper's ignored SIGPIPE, which would survive the exec and break pipelines.
[[noreturn]] void runShell(const ShellLaunch& launch) {
    if (close_range(3, ~0u, 0) != 0) {
        for (unsigned fd = 3; fd < launch.descriptorLimit; ++fd)
            close(static_cast<int>(fd));
    }
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    char* argv[] = {const_cast<char*>(launch.name.c_str()), const_cast<char*>(LOGIN_FLAG), nullptr};
    execv(launch.path.c_str(), argv);
    writeAll(STDERR_FILENO, launch.failureText);
    _exit(127);
}

void hangUp() {
    Session& s = session();
    std::lock_guard guard(s.signalLock);
    pid_t foreground = tcgetpgrp(s.master);
    if (foreground > 0 && foreground != s.shell) kill(-foreground, SIGHUP);
    kill(-s.shell, SIGHUP);
    kill(s.shell, SIGHUP);
}

void outputRelay() {
    Session& s = session();
    std::vector<char> buffer(PTY_RELAY_CHUNK);
    bool parentGone = false;
    for (;;) {
        ssize_t n = read(s.master, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Once the parent stopped reading, the terminal is still drained: a program blocked
        // writing to a full terminal would never end, and a shell waiting for it would never
        // act on its hang-up.
        if (parentGone) continue;
        if (!writeAll(STDOUT_FILENO, {buffer.data(), static_cast<size_t>(n)})) {
            parentGone = true;
            hangUp();
        }
    }
    s.outputEnded.release();
}

void inputRelay() {
    Session& s = session();
    std::vector<char> buffer(PTY_RELAY_CHUNK);
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        writeAll(s.master, {buffer.data(), static_cast<size_t>(n)});
    }
    hangUp();
}

Json optionalText(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

void answerQuery(const std::string& query, const std::optional<Json>& id) {
    Session& s = session();
    Json reply = Json::object();
    if (id) reply["id"] = *id;
    pid_t foreground = tcgetpgrp(s.master);
    reply["idle"] = foreground == s.shell;
    if (query == "info") {
        reply["fg"] =
            optionalText(foreground > 0 ? platform::processName(foreground) : std::nullopt);
        reply["cwd"] = optionalText(platform::workingDirectory(s.shell));
    }
    ctlSend(reply);
}

void handleControlLine(const std::string& line) {
    auto request = parseControlLine(line);
    if (!request) return;
    if (request->resize) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(request->resize->cols);
        size.ws_row = static_cast<unsigned short>(request->resize->rows);
        ioctl(session().master, TIOCSWINSZ, &size);
    }
    if (request->query) answerQuery(*request->query, request->id);
}

void controlReader() {
    LineReader lines(ctlFD);
    while (auto line = lines.next())
        handleControlLine(*line);
}

// A relay that cannot start leaves a session nobody can use or end: hang it up instead.
void startThread(void (*work)()) {
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        hangUp();
    }
}

// Waits for the shell to end without reaping it, so that its process id (and group id) stays
// reserved while the relays may still signal them. Returns the session's exit status.
int waitForShell(pid_t shell) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(shell), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return 1;
    }
    if (info.si_code == CLD_EXITED) return info.si_status;
    return 128 + info.si_status;
}

[[noreturn]] void endSession(int status) {
    Session& s = session();
    s.outputEnded.try_acquire_for(FINAL_OUTPUT_WAIT);
    s.signalLock.lock();  // never released: the process ends with it held
    int raw;
    waitpid(s.shell, &raw, WNOHANG);
    _exit(status);
}

}  // namespace

[[noreturn]] void ptyMain(const Args& input) {
    PtyOptions options = parsePtyOptions(input);
    bool controlOpen = fcntl(ctlFD, F_GETFD) != -1;
    if (controlOpen) ctlOut = ctlFD;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, ctlOut})
        makeBlocking(fd);

    if (!options.cwd || !options.cwd->starts_with('/')) {
        failStart({{"error", "bad-cwd"}, {"detail", "--cwd needs an absolute folder"}});
    }
    if (chdir(options.cwd->c_str()) != 0) {
        int error = errno;
        failStart({{"error", "cwd"}, {"detail", *options.cwd + ": " + std::strerror(error)}});
    }

    std::string shell = chooseShell();
    ShellLaunch launch = prepareLaunch(shell);
    std::optional<termios> settings = terminalSettings();
    winsize size{};
    size.ws_col = static_cast<unsigned short>(options.cols);
    size.ws_row = static_cast<unsigned short>(options.rows);

    Session& s = session();
    pid_t pid = forkpty(&s.master, nullptr, settings ? &*settings : nullptr, &size);
    if (pid == 0) runShell(launch);
    if (pid < 0) {
        int error = errno;
        failStart({{"error", "forkpty"}, {"detail", std::strerror(error)}});
    }
    s.shell = pid;

    // A parent that has gone away must show as a failed write, which hangs the session up.
    signal(SIGPIPE, SIG_IGN);
    ctlSend({{"started", {{"pid", pid}, {"shell", shell}}}});
    startThread(outputRelay);
    startThread(inputRelay);
    if (controlOpen) startThread(controlReader);
    endSession(waitForShell(pid));
}

}  // namespace tw
