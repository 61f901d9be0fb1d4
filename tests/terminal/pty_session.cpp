/*
 * Runs the helper's `pty` command on pipes and, if asked, a control socket, so that a test can
 * type into it and read what comes back. Bytes come in only through `pump`, which the waiting
 * methods call in a loop and which adds them to one text buffer per descriptor; the readers then
 * cut their part from these buffers. Waiting on one stream thus keeps the others flowing, and the
 * helper does not stall on a full pipe. The buffers have no lock, so one thread must drive a
 * session. The functions at the end search /proc for a session's live processes.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace tw::test {

namespace {

// An environment fit for a quiet bash login, which the setup may change.
RunOptions sessionOptions(const SessionSetup& setup, const std::string& home) {
    RunOptions options;
    options.env = {
        {"HOME", home}, {"TERM", "dumb"}, {"SHELL", "/bin/bash"}, {"HISTFILE", "/dev/null"}};
    // Erasing here drops only the defaults set above. The same names also go into
    // options.unsetEnv, for variables that the test process itself has.
    for (const auto& name : setup.unsetEnv)
        options.env.erase(name);
    for (const auto& [name, value] : setup.env)
        options.env[name] = value;
    options.unsetEnv = setup.unsetEnv;
    options.unsetEnv.push_back("TAMBERWICK_HELPER_DEBUG");
    return options;
}

// Setting -1 makes a second close harmless and marks the descriptor as one for `pump` to skip.
void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

PtySession::PtySession(const std::vector<std::string>& args, const SessionSetup& setup) {
    int inPipe[2], outPipe[2], errPipe[2], sockets[2] = {-1, -1};
    // Close-on-exec keeps this side's ends out of the helper. If it inherited the write end of its
    // own input, `closeInput` would never show it an end of file.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
        throw std::runtime_error("pipe");
    }
    if (setup.control && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets)) {
        throw std::runtime_error("socketpair");
    }
    std::vector<std::string> argv{helperPath(), "pty"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Descriptor 3 is the control socket, or closed; nothing else of the test process leaks in.
    std::vector<int> descriptors{inPipe[0], outPipe[1], errPipe[1]};
    if (setup.control) descriptors.push_back(sockets[1]);
    pid_ = startChild(argv, sessionOptions(setup, home_.path()), descriptors);
    // The helper has its own copies now. A write end kept open here would stop `pump` from ever
    // seeing the end of output or errors.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (sockets[1] >= 0) close(sockets[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    err_fd_ = errPipe[0];
    ctl_ = sockets[0];
}

PtySession::~PtySession() {
    closeInput();
    // After a finished `wait` status_ is set, and after a timed-out one pid_ is -1, so no process
    // number is signalled that the system may have given to another process.
    if (status_ < 0 && pid_ > 0) killChild(pid_);
    closeOutput();
    closeControl();
    closeFd(err_fd_);
}

void PtySession::type(const std::string& bytes) {
    if (in_ >= 0) writeBytes(in_, bytes);
}

void PtySession::sendControl(const std::string& bytes) {
    size_t at = 0;
    while (ctl_ >= 0 && at < bytes.size()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return, where SIGPIPE would end the test program.
        ssize_t n = send(ctl_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

void PtySession::closeInput() {
    closeFd(in_);
}
void PtySession::closeOutput() {
    closeFd(out_);
}
void PtySession::closeControl() {
    closeFd(ctl_);
}

// Reads whatever arrives within `timeout` on the helper's output, error and control descriptors.
// False when nothing is left open to read.
bool PtySession::pump(std::chrono::milliseconds timeout) {
    int* fds[] = {&out_, &err_fd_, &ctl_};
    std::string* sinks[] = {&out_text_, &err_, &ctl_text_};
    pollfd polled[3];
    int count = 0;
    int which[3];
    for (int i = 0; i < 3; ++i) {
        if (*fds[i] < 0) continue;
        polled[count] = {*fds[i], POLLIN, 0};
        which[count++] = i;
    }
    if (count == 0) return false;
    // A quiet time-out or an interrupted poll also returns true: the descriptors are still open,
    // and the caller's deadline decides.
    if (poll(polled, count, static_cast<int>(timeout.count())) <= 0) return true;
    for (int k = 0; k < count; ++k) {
        // A hang-up is read as well, since bytes may still be waiting; only a read that gives none
        // closes the descriptor.
        if (!(polled[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        int i = which[k];
        char buffer[65536];
        ssize_t n = read(*fds[i], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closeFd(*fds[i]);
            continue;
        }
        sinks[i]->append(buffer, static_cast<size_t>(n));
        // all_ keeps the terminal output that `takeOutput` and `run` remove from out_text_.
        if (i == 0) all_.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

bool PtySession::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_text_.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (!pump(std::min(left, std::chrono::milliseconds(100)))) {
            return out_text_.find(text) != std::string::npos;
        }
    }
    return true;
}

std::string PtySession::takeOutput() {
    std::string taken;
    taken.swap(out_text_);
    return taken;
}

std::string PtySession::run(const std::string& command, std::chrono::milliseconds timeout) {
    // The shell works the marker out, so the echo of what was typed never matches it.
    int number = ++marker_;
    type(command + "\necho \"<$((" + std::to_string(number) + "))>\"\n");
    std::string marker = "<" + std::to_string(number) + ">";
    if (!waitForOutput(marker, timeout)) return takeOutput();
    std::string output = takeOutput();
    auto end = output.find(marker) + marker.size();
    // What follows the marker goes back for the next reader: of "a<1>\r\n$ ", the caller gets
    // "a<1>" and "\r\n$ " stays.
    out_text_ = output.substr(end);
    return output.substr(0, end);
}

std::optional<std::string> PtySession::nextRawLine(std::string& buffer,
                                                   std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto newline = buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // False means that nothing was open to read, so the buffer has not changed since the
        // search above. An unfinished line stays in it.
        if (!pump(std::min(left, std::chrono::milliseconds(100)))) return std::nullopt;
    }
}

std::optional<nlohmann::json> PtySession::nextLine(std::string& buffer,
                                                   std::chrono::milliseconds timeout) {
    auto line = nextRawLine(buffer, timeout);
    if (!line) return std::nullopt;
    // Parses without exceptions. A bad line fails the test, yet the discarded value is returned,
    // not nullopt.
    auto value = nlohmann::json::parse(*line, nullptr, false);
    if (value.is_discarded()) ADD_FAILURE() << "control line is not JSON: " << *line;
    return value;
}

std::string PtySession::controlLine(std::chrono::milliseconds timeout) {
    return nextRawLine(ctl_text_, timeout).value_or("");
}

std::optional<nlohmann::json> PtySession::controlMessage(std::chrono::milliseconds timeout) {
    return nextLine(ctl_text_, timeout);
}

std::optional<nlohmann::json> PtySession::errorMessage(std::chrono::milliseconds timeout) {
    return nextLine(err_, timeout);
}

std::optional<nlohmann::json> PtySession::ask(const nlohmann::json& request) {
    sendControl(request.dump() + "\n");
    // Takes the next line whatever its id, so replies to earlier requests must have been read
    // before.
    return controlMessage();
}

int PtySession::wait(std::chrono::milliseconds timeout) {
    if (status_ >= 0) return status_;
    auto raw = waitForChild(pid_, timeout, [this] {
        // Reading during the wait lets a helper with much output get to its exit. Once all
        // descriptors are closed `pump` returns at once, and the sleep prevents a busy loop.
        if (!pump(10ms)) std::this_thread::sleep_for(5ms);
    });
    if (!raw) {
        pid_ = -1;
        return -1;
    }
    // Gather what the helper wrote before it ended: its descriptors reach their end now.
    auto drained = std::chrono::steady_clock::now() + 2s;
    // Another process may still hold a descriptor open, in which case `pump` goes on returning
    // true and only the 2 seconds end the loop.
    while (std::chrono::steady_clock::now() < drained && pump(100ms)) {
    }
    status_ = statusOf(*raw);
    return status_;
}

std::vector<pid_t> sessionMembers(pid_t leader) {
    std::vector<pid_t> members;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = readFile(entry.path().string() + "/stat");
        // pid (comm) state ppid pgrp session ...; comm may hold spaces and parentheses.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0, group = 0, session = 0;
        // Scanning starts after the last parenthesis: "12 (a) b) S 1 12 12" leaves " S 1 12 12",
        // so the session is 12.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &parent, &group,
                        &session) != 4) {
            continue;
        }
        if (session == leader && state != 'Z') members.push_back(std::stoi(name));
    }
    return members;
}

bool sessionGone(pid_t leader, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Members are looked up before the clock, so a session already gone gives true even with a
    // zero timeout.
    while (!sessionMembers(leader).empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace tw::test
