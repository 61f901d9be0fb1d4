/*
 * Starts child processes for tests, feeds and drains their pipes, and turns their end into one
 * comparable number. startChild is the base: it prepares arguments and environment, forks, and
 * lets execChild arrange descriptors, folder and user before exec. spawn adds pipes on top of it,
 * and serves both runProgram, which runs a program to its end and collects its output, and
 * HelperProcess, which keeps one running for a conversation. Each child must be reaped exactly
 * once, since its pid may be reused afterwards. The rest handles temporary folders and small
 * files.
 */
#include "support/helper_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

// POSIX leaves the declaration of this variable to the program; environmentFor reads it.
extern char** environ;

namespace tw::test {

namespace {

// The child's side of startChild: only system calls between fork and exec.
[[noreturn]] void execChild(char** argv, char** envp, const RunOptions& options,
                            const std::vector<int>& descriptors) {
    // First out of the way of the numbers they take, then into place.
    int count = static_cast<int>(descriptors.size());
    // Entries that stay INHERIT are skipped in both loops, so the child keeps the test's
    // descriptor of that number.
    std::vector<int> moved(descriptors.size(), INHERIT);
    for (int i = 0; i < count; ++i) {
        // F_DUPFD picks the lowest free number from count upwards, outside the range about to be
        // filled. Copying directly could destroy a source: with descriptors {1, 0}, putting 1 onto
        // 0 would overwrite the 0 still needed for slot 1.
        if (descriptors[size_t(i)] != INHERIT)
            moved[size_t(i)] = fcntl(descriptors[size_t(i)], F_DUPFD, count);
    }
    for (int i = 0; i < count; ++i) {
        // The copy made by dup2 does not carry close-on-exec, so it survives execve although spawn
        // opens its pipes with O_CLOEXEC.
        if (moved[size_t(i)] != INHERIT) dup2(moved[size_t(i)], i);
    }
    // Also closes the temporary copies and any pipe ends taken over from the test. A child holding
    // the write end of its own input would never see that input end.
    close_range(static_cast<unsigned>(count), ~0u, 0);
    // Done before the user changes, so the folder is entered with the test's own rights. A
    // relative argv[0] is looked up from here.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    if (options.unprivileged && getuid() == 0) {
        // The user must change last: after setuid the process no longer has the right to change
        // its groups.
        if (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED_GID) != 0 ||
            setuid(UNPRIVILEGED_UID) != 0) {
            _exit(127);
        }
    }
    execve(argv[0], argv, envp);
    // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
    // from the test process, which would otherwise run or appear twice.
    _exit(127);
}

// Forks and executes argv with pipes on its standard streams (err may be null: shared stderr).
pid_t spawn(const std::vector<std::string>& argv, const RunOptions& options, int* in, int* out,
            int* err) {
    int inPipe[2], outPipe[2], errPipe[2] = {-1, -1};
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC)) throw std::runtime_error("pipe");
    if (err && pipe2(errPipe, O_CLOEXEC)) throw std::runtime_error("pipe");
    // Without err, slot 2 is INHERIT and the child writes to the test's own standard error.
    pid_t pid = startChild(argv, options, {inPipe[0], outPipe[1], err ? errPipe[1] : INHERIT});
    // The test must drop the child's ends: while it held the write end of the output pipe, reading
    // would never reach the end of the stream.
    close(inPipe[0]);
    close(outPipe[1]);
    *in = inPipe[1];
    *out = outPipe[0];
    if (err) {
        close(errPipe[1]);
        *err = errPipe[0];
    }
    return pid;
}

}  // namespace

// Takes argv by value because exec wants pointers to mutable characters, and this copy lives until
// the fork.
pid_t startChild(std::vector<std::string> argv, const RunOptions& options,
                 const std::vector<int>& descriptors) {
    // The lists are built before the fork, so the child finds them ready in its copy of memory.
    // envp and argp point into envStrings and argv, which must stay unchanged until then.
    auto envStrings = environmentFor(options);
    auto envp = pointers(envStrings);
    auto argp = pointers(argv);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) execChild(argp.data(), envp.data(), options, descriptors);
    return pid;
}

// The pid must belong to a child not yet reaped. Without the waitpid the killed process would
// remain as a zombie.
void killChild(pid_t pid) {
    kill(pid, SIGKILL);
    int raw;
    waitpid(pid, &raw, 0);
}

// Signal 9 gives 137. A status that is neither an exit nor a death by signal gives -1.
int statusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// Returns the raw wait status, to be passed through statusOf. With a value the child is already
// reaped, and without one it has been killed and reaped here, so no caller may wait for it again.
std::optional<int> waitForChild(pid_t pid, std::chrono::milliseconds timeout,
                                const std::function<void()>& meanwhile) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int raw = 0;
    for (;;) {
        // WNOHANG makes waitpid return 0 while the child runs. Looking before checking the
        // deadline gives even a zero timeout one look.
        if (waitpid(pid, &raw, WNOHANG) == pid) return raw;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            return std::nullopt;
        }
        // The callback takes the place of the sleep, so one that returns at once makes this loop
        // spin.
        if (meanwhile) {
            meanwhile();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

// A write to a pipe without a reader raises SIGPIPE first, so false comes back for that case only
// where the signal is blocked or ignored, as in runProgram's writer thread.
bool writeBytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::vector<std::string> environmentFor(const RunOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        // Splits at the first equals sign only, because a value may contain more of them.
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Removal comes before addition, so a name in both lists ends up set to the value from
    // options.env.
    for (const auto& name : options.unsetEnv)
        env.erase(name);
    for (const auto& [name, value] : options.env)
        env[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : env)
        out.push_back(name + "=" + value);
    return out;
}

// The result points into the strings themselves and copies nothing. Changing, moving or destroying
// them afterwards leaves the pointers dangling.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::string helperPath() {
    // The environment variable wins over the path built in at compile time.
    if (const char* path = std::getenv("TW_HELPER")) return path;
    return TW_HELPER_PATH;
}

std::string moduleFolder() {
    std::string path = helperPath();
    return path.substr(0, path.rfind('/'));
}

// Empty lines inside the output are kept: "a", two line feeds, "b" and a line feed give "a", ""
// and "b".
std::vector<std::string> RunResult::lines() const {
    std::vector<std::string> result;
    std::stringstream stream(out);
    std::string line;
    while (std::getline(stream, line))
        result.push_back(line);
    return result;
}

std::vector<Json> RunResult::json() const {
    std::vector<Json> result;
    for (const auto& line : lines()) {
        // With false as the last argument a parse error yields a discarded value instead of an
        // exception. It is still added below, so indexes match those of lines().
        Json value = Json::parse(line, nullptr, false);
        EXPECT_FALSE(value.is_discarded()) << "not JSON: " << line;
        result.push_back(value);
    }
    return result;
}

std::string RunResult::loadedObjects() const {
    std::string loaded;
    for (size_t at = 0; (at = err.find("file=", at)) != std::string::npos;) {
        // When the log ends right after the name, end is npos: substr then takes the rest and the
        // next find stops the loop.
        size_t end = err.find_first_of(" \t\n", at);
        loaded += err.substr(at, end - at) + "\n";
        at = end;
    }
    return loaded;
}

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    int in, out, err;
    pid_t pid = spawn(argv, options, &in, &out, &err);
    RunResult result;
    // Input goes out on its own thread because pipes hold a limited amount. If the test wrote a
    // large input first while the child was blocked on full output pipes, both would wait for
    // ever.
    std::thread writer([&] {
        // A child may end without reading its input: the write then fails (the signal stays
        // pending on this thread, which ends) instead of ending the test.
        sigset_t brokenPipe;
        sigemptyset(&brokenPipe);
        sigaddset(&brokenPipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
        writeBytes(in, options.input);
        close(in);
    });
    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open = 2;
    // Runs until both streams end, not until the process does, so anything the child started that
    // still holds a stream keeps the loop going up to the timeout.
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // A time-out or an interrupted poll leads back to the deadline check above.
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // poll ignores negative descriptors, which is how a finished stream is taken out. A
            // hang-up may come without POLLIN, and reading then returns 0 and marks the end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int raw = 0;
    // Reaping comes before the join: once the child is gone, its end of the input pipe is closed,
    // and a writer stuck on a full pipe fails and finishes.
    waitpid(pid, &raw, 0);
    writer.join();
    result.status = statusOf(raw);
    return result;
}

namespace {

// The helper with `args`, behind the wrapper program of `options` when there is one.
std::vector<std::string> helperCommand(const std::vector<std::string>& args,
                                       const RunOptions& options) {
    // The wrapper comes first and receives the helper's path and arguments as its own; with no
    // wrapper the helper itself is argv[0].
    std::vector<std::string> argv = options.wrapper;
    argv.push_back(helperPath());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

RunResult runHelper(const std::vector<std::string>& args, const RunOptions& options) {
    return runProgram(helperCommand(args, options), options);
}

HelperProcess::HelperProcess(const std::vector<std::string>& args, const RunOptions& options) {
    pid_ = spawn(helperCommand(args, options), options, &in_, &out_, nullptr);
}

// A negative status_ means wait() has not reaped the child, so it is killed here. After wait() the
// pid may belong to another process and must not be signalled.
HelperProcess::~HelperProcess() {
    closeInput();
    if (status_ < 0 && pid_ > 0) killChild(pid_);
    closeOutput();
}

void HelperProcess::write(const std::string& bytes) {
    writeBytes(in_, bytes);
}

// Setting -1 makes repeated calls harmless; closing the old number again could hit a descriptor
// opened since.
void HelperProcess::closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void HelperProcess::closeOutput() {
    if (out_ >= 0) close(out_);
    out_ = -1;
}

// One read may bring several lines or part of one, so the surplus stays in pending_ for the next
// call. After reading "a", a line feed and "b", the call returns "a", and "b" waits for its own
// line feed. Buffered lines are returned before the deadline or the stream is looked at.
std::optional<std::string> HelperProcess::readLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        // Text left without a final line feed is not returned as a line.
        if (out_ < 0) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{out_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[65536];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) {
            closeOutput();
            continue;
        }
        pending_.append(buf, static_cast<size_t>(n));
    }
}

int HelperProcess::wait(std::chrono::milliseconds timeout) {
    // The status is kept because the child can be reaped only once; later calls repeat the answer.
    if (status_ >= 0) return status_;
    auto raw = waitForChild(pid_, timeout);
    // A time-out reads as 137, the same as a child killed by SIGKILL.
    status_ = raw ? statusOf(*raw) : 128 + SIGKILL;
    return status_;
}

TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/tw-test-XXXXXX";
    // mkdtemp overwrites the X characters in place, so pattern then holds the real name of the
    // folder it created.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Copies of read-only folders must be opened up before they can be emptied.
    std::error_code ec;
    // Each folder gets its permissions when visited, before the iterator steps into it. Errors go
    // to ec, because an exception must not leave a destructor.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows symbolic links, so without the second test a link could change the
        // permissions of a folder outside this one.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    // The walk yields what is inside path_ but not path_ itself, which must also be writable for
    // its entries to be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

// Replaces an existing file. Binary mode keeps the bytes as given.
void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, without an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace tw::test
