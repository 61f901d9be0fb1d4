#include "terminal/pty.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <thread>

#include "core/request.h"
#include "platform/procinfo/procinfo.h"
#include "platform/pty/pty.h"

namespace tw {

namespace {

constexpr char START_FAILURE_TEXT[] = "tamberwick-helper: could not start ";
// How long the output relay may go on passing the terminal's last output once the shell has ended.
constexpr auto FINAL_OUTPUT_WAIT = std::chrono::seconds(1);
// How long a hung-up session may take to end before it is killed: a shell or job that ignores the
// hang-up would otherwise keep the helper, and its terminal, alive with nobody to use them.
constexpr auto HANG_UP_GRACE = std::chrono::seconds(2);
// What the terminal view sends for Backspace.
constexpr unsigned char ERASE_DEL = 127;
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
    std::once_flag hungUp;
};

Session& session() {
    static Session* shared = new Session;
    return *shared;
}

platform::TerminalProgram shellProgram(const std::string& shell) {
    return {shell,
            {shell.substr(shell.rfind('/') + 1), LOGIN_FLAG},
            START_FAILURE_TEXT + shell + "\r\n"};
}

[[noreturn]] void failStart(const Json& message) {
    ctlSend(message);
    _exit(1);
}

void makeBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// The foreground job's group, the shell's group and the shell itself get `signal`.
void signalSession(int signal) {
    Session& s = session();
    std::lock_guard guard(s.signalLock);
    pid_t foreground = platform::foregroundGroup(s.master);
    if (foreground != s.shell) platform::signalGroup(foreground, signal);
    platform::signalGroup(s.shell, signal);
    platform::signalProcess(s.shell, signal);
}

void hangUp() {
    signalSession(SIGHUP);
    // Once: the grace starts at the first hang-up, whichever relay noticed it.
    std::call_once(session().hungUp, [] {
        try {
            std::thread([] {
                std::this_thread::sleep_for(HANG_UP_GRACE);
                signalSession(SIGKILL);  // blocks for good once the shell is reaped
            }).detach();
        } catch (const std::system_error&) {
            signalSession(SIGKILL);
        }
    });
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
    pid_t foreground = platform::foregroundGroup(s.master);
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
        platform::setWindowSize(session().master, {request->resize->cols, request->resize->rows});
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

[[noreturn]] void endSession(int status) {
    Session& s = session();
    s.outputEnded.try_acquire_for(FINAL_OUTPUT_WAIT);
    s.signalLock.lock();  // never released: the process ends with it held
    platform::reapChild(s.shell);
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
    platform::TerminalSetup setup{{options.cols, options.rows}, true, ERASE_DEL};
    auto terminal = platform::startOnTerminal(shellProgram(shell), setup);
    if (!terminal) {
        int error = errno;
        failStart({{"error", "forkpty"}, {"detail", std::strerror(error)}});
    }
    Session& s = session();
    s.master = terminal->master;
    s.shell = terminal->child;

    // A parent that has gone away must show as a failed write, which hangs the session up.
    signal(SIGPIPE, SIG_IGN);
    ctlSend({{"started", {{"pid", s.shell}, {"shell", shell}}}});
    startThread(outputRelay);
    startThread(inputRelay);
    if (controlOpen) startThread(controlReader);
    endSession(platform::waitWithoutReaping(s.shell));
}

}  // namespace tw
