// Running the real helper executable from tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::test {

using Json = nlohmann::json;

// Path of the main helper executable of this build.
std::string helperPath();
// The folder that holds it, its module executables and shared objects.
std::string moduleFolder();

// The user a child runs as when permissions must apply (the tests themselves run as root).
constexpr uid_t UNPRIVILEGED_UID = 65534;
constexpr gid_t UNPRIVILEGED_GID = 65534;

struct RunOptions {
    std::string input;                         // written to standard input, which is then closed
    std::map<std::string, std::string> env;    // added to (or replacing in) the environment
    std::vector<std::string> unsetEnv;         // removed from the environment
    std::string cwd;                           // working folder, when not empty
    std::vector<std::string> wrapper;          // a program that runs the helper (setpriv ...)
    std::chrono::milliseconds timeout{60000};  // the process is killed past it
    // Run as UNPRIVILEGED_UID and UNPRIVILEGED_GID, without supplementary groups (a test that
    // does not run as root runs its children as itself).
    bool unprivileged = false;
};

// The test's own environment with `options.unsetEnv` removed and `options.env` added, as
// "NAME=value" entries.
std::vector<std::string> environmentFor(const RunOptions& options);

// Pointers to each string's characters, then a null: an argument or environment list for exec.
std::vector<char*> pointers(std::vector<std::string>& strings);

// Marks a descriptor that startChild leaves as the test has it.
constexpr int INHERIT = -1;

// Starts `argv` (a program path, then its arguments) with the environment, folder and user of
// `options`; descriptor i of the child is `descriptors[i]` (INHERIT: the test's own descriptor i)
// and every descriptor past them is closed. A child that cannot start ends with status 127.
pid_t startChild(std::vector<std::string> argv, const RunOptions& options,
                 const std::vector<int>& descriptors);

// Ends child `pid` at once and reaps it.
void killChild(pid_t pid);

// A wait status as tests compare it: the exit status, or 128 + the signal that ended the process.
int statusOf(int raw);

// Waits for `pid` to end, calling `meanwhile` between looks (to read what the child writes);
// kills and reaps it once `timeout` has passed. The wait status, or no value after the time-out.
std::optional<int> waitForChild(pid_t pid, std::chrono::milliseconds timeout,
                                const std::function<void()>& meanwhile = {});

// Writes all of `bytes` to `fd`, resuming after short and interrupted writes; false when a write
// fails (the reader has gone).
bool writeBytes(int fd, std::string_view bytes);

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal
    bool timedOut = false;

    // Standard output split at line feeds (the last, empty piece dropped).
    std::vector<std::string> lines() const;
    // Each line parsed as JSON; a line that is not JSON fails the calling test.
    std::vector<Json> json() const;
    // With LD_DEBUG=files in the environment: the shared objects the dynamic loader opened, one
    // "file=NAME" a line, from its log on standard error.
    std::string loadedObjects() const;
};

// Runs the helper with `args` (command name first) to its end.
RunResult runHelper(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs any program to its end.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// A helper kept running, with pipes to its standard streams, for tests that talk to it.
class HelperProcess {
  public:
    explicit HelperProcess(const std::vector<std::string>& args, const RunOptions& options = {});
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    pid_t pid() const { return pid_; }
    void write(const std::string& bytes);
    void closeInput();
    void closeOutput();  // as a parent that went away: the helper's writes then fail
    // The next line of standard output, or no value at its end or after the timeout.
    std::optional<std::string> readLine(
        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits for the end of the process; returns its status as RunResult does.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
    int status_ = -1;
};

// A new folder under the test temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Small file helpers.
void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);

}  // namespace tw::test
