// Drives a program that hosts a terminal (the helper's `pty` session, or a peer such as `script`)
// the way the file manager does, and measures it:
//   bench-pty throughput FILE COMMAND...   MB/s of `cat FILE` read back from the program's output
//   bench-pty latency ROUNDS COMMAND...    keystroke echo round trips, median and 90th percentile
// For the helper, COMMAND is `tamberwick-helper pty --cwd DIR`: the driver types the work into its
// shell. For a peer, COMMAND already runs the work; pass "--peer" before it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
};

Child start(const std::vector<std::string>& command) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::exit(2);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close_range(3, ~0u, 0);
        std::vector<char*> argv;
        for (const auto& arg : command)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    child.in = in[1];
    child.out = out[0];
    return child;
}

void type(const Child& child, const std::string& text) {
    if (write(child.in, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::exit(2);
}

// Reads until `wanted` shows up in the output (or the output ends); returns what was read.
std::string readUntil(const Child& child, const std::string& wanted) {
    std::string seen;
    char buffer[65536];
    while (seen.find(wanted) == std::string::npos) {
        ssize_t n = read(child.out, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    return seen;
}

// Reads and drops output until it has been quiet for `quiet`.
void drain(const Child& child, std::chrono::milliseconds quiet) {
    char buffer[65536];
    pollfd fd{child.out, POLLIN, 0};
    while (poll(&fd, 1, static_cast<int>(quiet.count())) > 0) {
        if (read(child.out, buffer, sizeof buffer) <= 0) return;
    }
}

int finish(Child& child) {
    close(child.in);
    close(child.out);
    int raw = 0;
    waitpid(child.pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

int throughput(const std::string& file, bool peer, const std::vector<std::string>& command) {
    auto begin = Clock::now();
    Child child = start(command);
    if (!peer) type(child, "exec cat '" + file + "'\n");
    size_t total = 0;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(child.out, buffer, sizeof buffer);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    finish(child);
    std::printf("%.1f MB/s (%zu bytes in %.3f s)\n", total / seconds / 1e6, total, seconds);
    return 0;
}

int latency(int rounds, bool peer, const std::vector<std::string>& command) {
    Child child = start(command);
    // Kernel echo in canonical mode, behind a program that only reads: what is measured is the
    // path from the parent's keystroke to the echoed byte coming back.
    if (!peer) type(child, "exec cat >/dev/null\n");
    drain(child, std::chrono::milliseconds(500));
    std::vector<double> micros;
    for (int i = 0; i < rounds; ++i) {
        std::string key(1, static_cast<char>('a' + i % 26));
        auto begin = Clock::now();
        type(child, key);
        if (readUntil(child, key).empty()) break;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        if (i % 500 == 499) {  // stay far from the line length limit of canonical input
            type(child, "\n");
            drain(child, std::chrono::milliseconds(50));
        }
    }
    kill(child.pid, SIGTERM);
    finish(child);
    if (micros.empty()) return 1;
    std::sort(micros.begin(), micros.end());
    std::printf("median %.0f us, p90 %.0f us (%zu round trips)\n", micros[micros.size() / 2],
                micros[micros.size() * 9 / 10], micros.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: bench-pty throughput FILE|latency ROUNDS [--peer] COMMAND...\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    std::string mode = argv[1];
    std::string value = argv[2];
    int first = 3;
    bool peer = std::string(argv[first]) == "--peer";
    if (peer) ++first;
    std::vector<std::string> command(argv + first, argv + argc);
    if (mode == "throughput") return throughput(value, peer, command);
    if (mode == "latency") return latency(std::atoi(value.c_str()), peer, command);
    return 2;
}
