/*
 * Starts a program on a new pseudo-terminal and gives the parent its master side and process id
 * for resizing, signalling and waiting. Everything that allocates or queries settings happens
 * before the fork; the child then only resets inherited state and executes the program. Ending is
 * split in two: waitWithoutReaping reports the status and leaves the child a zombie, and reapChild
 * must follow to release its ids.
 */
#include "platform/pty/pty.h"

#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace tw::platform {

namespace {

// Descriptors closed one by one in the child where close_range is missing.
constexpr unsigned DESCRIPTOR_LIMIT_FALLBACK = 65536;

// The system's own terminal settings, as a scratch terminal gets them, changed as `setup` says.
std::optional<termios> settingsFor(const TerminalSetup& setup) {
    int master = -1, slave = -1;
    // This scratch pair exists only to read the default settings from. Both ends are closed before
    // the result is used, whether or not the read worked.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return std::nullopt;
    termios settings{};
    bool known = tcgetattr(slave, &settings) == 0;
    close(master);
    close(slave);
    if (!known) return std::nullopt;
    if (setup.utf8Input) settings.c_iflag |= IUTF8;
    settings.c_cc[VERASE] = setup.erase;
    return settings;
}

winsize windowOf(TerminalSize size) {
    winsize window{};
    window.ws_col = static_cast<unsigned short>(size.cols);
    window.ws_row = static_cast<unsigned short>(size.rows);
    return window;
}

unsigned descriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return static_cast<unsigned>(limit.rlim_cur);
    return DESCRIPTOR_LIMIT_FALLBACK;
}

// In the child. The program must not inherit this process's descriptors (a control channel among
// them) nor an ignored SIGPIPE, which survives exec and breaks pipelines.
[[noreturn]] void runProgram(char* const* argv, const TerminalProgram& program, unsigned limit) {
    // Descriptors 0 to 2 are the terminal and stay open. When the single call fails, the loop
    // closes each number below the limit taken before the fork.
    if (close_range(3, ~0u, 0) != 0) {
        for (unsigned fd = 3; fd < limit; ++fd)
            close(static_cast<int>(fd));
    }
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives exec too, so a signal blocked in the calling thread would stay
    // blocked in the program.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(program.path.c_str(), argv);
    const std::string& text = program.failureText;
    // Reached only when execv failed. A short write continues from where it stopped, an
    // interrupted one is retried, and any other error gives up on the message.
    for (size_t at = 0; at < text.size();) {
        ssize_t n = write(STDERR_FILENO, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    // _exit skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(127);
}

}  // namespace

std::optional<Terminal> startOnTerminal(const TerminalProgram& program,
                                        const TerminalSetup& setup) {
    // The pointers borrow from program.arguments, which outlives the exec. Building the list after
    // the fork could deadlock on an allocator lock held by another thread.
    std::vector<char*> argv;
    for (const std::string& argument : program.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    unsigned limit = descriptorLimit();
    std::optional<termios> settings = settingsFor(setup);
    winsize window = windowOf(setup.size);
    Terminal terminal;
    // Null settings leave the terminal with the system's defaults.
    pid_t pid = forkpty(&terminal.master, nullptr, settings ? &*settings : nullptr, &window);
    if (pid == 0) runProgram(argv.data(), program, limit);
    if (pid < 0) return std::nullopt;
    terminal.child = pid;
    return terminal;
}

bool setWindowSize(int master, TerminalSize size) {
    winsize window = windowOf(size);
    return ioctl(master, TIOCSWINSZ, &window) == 0;
}

pid_t foregroundGroup(int master) {
    pid_t group = tcgetpgrp(master);
    return group > 0 ? group : -1;
}

void signalGroup(pid_t group, int signal) {
    // kill takes a negative id as a group. Group 0 would mean the caller's own group, so it is
    // dropped.
    if (group > 0) kill(-group, signal);
}

void signalProcess(pid_t pid, int signal) {
    if (pid > 0) kill(pid, signal);
}

int waitWithoutReaping(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the child waitable, and WEXITED alone means that a stopped child does not end
    // the wait.
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return 1;
    }
    if (info.si_code == CLD_EXITED) return info.si_status;
    // For a child ended by a signal, si_status is the signal number: SIGKILL, 9, gives 137.
    return 128 + info.si_status;
}

void reapChild(pid_t pid) {
    int raw;
    waitpid(pid, &raw, WNOHANG);
}

}  // namespace tw::platform
