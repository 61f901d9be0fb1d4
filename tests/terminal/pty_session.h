// A terminal session of the real helper, driven as the file manager drives it: pipes on standard
// input, output and error, and (unless asked not to) a socket on descriptor 3 for control lines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/helper_process.h"

namespace tw::test {

using namespace std::chrono_literals;

struct SessionSetup {
    bool control = true;                     // open descriptor 3
    std::map<std::string, std::string> env;  // added to the test's environment
    std::vector<std::string> unsetEnv;       // removed from it
};

class PtySession {
  public:
    // Starts `tamberwick-helper pty` with `args`, in an environment fit for a quiet bash login
    // (HOME a fresh folder, TERM dumb, SHELL /bin/bash) that `setup.env` may change.
    explicit PtySession(const std::vector<std::string>& args, const SessionSetup& setup = {});
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    pid_t pid() const { return pid_; }
    // The home folder made for the session.
    const std::string& home() const { return home_.path(); }

    // Bytes for the terminal, as keystrokes.
    void type(const std::string& bytes);
    // Bytes for the control channel.
    void sendControl(const std::string& bytes);
    void closeInput();
    void closeOutput();
    void closeControl();

    // Waits until the terminal output since the last `takeOutput` holds `text`.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = 20s);
    // The terminal output gathered so far, which then starts afresh.
    std::string takeOutput();
    // Runs `command` in the shell and returns the terminal output up to the end of its result.
    std::string run(const std::string& command, std::chrono::milliseconds timeout = 20s);

    // The next control line (descriptor 3), or the next line of standard error, parsed.
    std::optional<nlohmann::json> controlMessage(std::chrono::milliseconds timeout = 20s);
    std::optional<nlohmann::json> errorMessage(std::chrono::milliseconds timeout = 20s);
    // The next control line as the helper wrote it, without its line feed ("" on time-out).
    std::string controlLine(std::chrono::milliseconds timeout = 20s);
    // Sends `request` as one control line and returns the next control message.
    std::optional<nlohmann::json> ask(const nlohmann::json& request);
    // Asks "info" until `done` holds for the reply (or the time is up); returns the last reply.
    template <typename Predicate>
    nlohmann::json infoUntil(Predicate done, std::chrono::milliseconds timeout = 20s);

    // The exit status (128 + signal when killed), gathering output until the end; -1 on time-out,
    // after which the helper is killed.
    int wait(std::chrono::milliseconds timeout = 30s);
    // Everything read so far from standard error, and from the terminal overall.
    const std::string& errorText() const { return err_; }
    const std::string& allOutput() const { return all_; }

  private:
    bool pump(std::chrono::milliseconds timeout);
    std::optional<std::string> nextRawLine(std::string& buffer, std::chrono::milliseconds timeout);
    std::optional<nlohmann::json> nextLine(std::string& buffer, std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_fd_ = -1, ctl_ = -1;
    std::string out_text_, all_, err_, ctl_text_;
    int status_ = -1;
    int marker_ = 0;
    TempDir home_;
};

template <typename Predicate>
nlohmann::json PtySession::infoUntil(Predicate done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    nlohmann::json reply;
    while (std::chrono::steady_clock::now() < deadline) {
        auto answer = ask({{"query", "info"}});
        if (!answer) break;
        reply = *answer;
        if (done(reply)) break;
        pump(20ms);  // lets the shell move on meanwhile, and keeps its output flowing
    }
    return reply;
}

// Processes still alive (zombies excluded) in the session led by `leader`.
std::vector<pid_t> sessionMembers(pid_t leader);
// Waits until the session led by `leader` has no live member; true when it got there.
bool sessionGone(pid_t leader, std::chrono::milliseconds timeout = 10s);

}  // namespace tw::test
