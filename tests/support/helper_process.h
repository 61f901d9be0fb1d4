// Running the real helper executable from tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::test {

using Json = nlohmann::json;

// Path of the main helper executable of this build.
std::string helperPath();
// The folder that holds it, its module executables and shared objects.
std::string moduleFolder();

struct RunOptions {
    std::string input;                         // written to standard input, which is then closed
    std::map<std::string, std::string> env;    // added to (or replacing in) the environment
    std::vector<std::string> unsetEnv;         // removed from the environment
    std::string cwd;                           // working folder, when not empty
    std::vector<std::string> wrapper;          // a program that runs the helper (setpriv ...)
    std::chrono::milliseconds timeout{60000};  // the process is killed past it
};

// The test's own environment with `options.unsetEnv` removed and `options.env` added, as
// "NAME=value" entries.
std::vector<std::string> environmentFor(const RunOptions& options);

// Pointers to each string's characters, then a null: an argument or environment list for exec.
std::vector<char*> pointers(std::vector<std::string>& strings);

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
