// Pseudo-terminals for the terminal session: a new terminal with a program started on it as its
// controlling terminal, the terminal's window size and foreground process group, and waiting for
// that program without reaping it. Implemented with openpty, forkpty and waitid in pty_linux.cpp.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

struct TerminalSize {
    int cols = 0;
    int rows = 0;
};

// How the new terminal starts: its size, and the changes to the system's own settings.
struct TerminalSetup {
    TerminalSize size;
    bool utf8Input = true;      // line editing treats multi-byte characters as one (IUTF8)
    unsigned char erase = 127;  // the character that erases one before the cursor
};

// The program to start, prepared before the fork so that the child makes nothing but system calls.
struct TerminalProgram {
    std::string path;
    std::vector<std::string> arguments;  // argument 0 included
    // Written to the terminal when the program cannot be started; the child then ends with 127.
    std::string failureText;
};

struct Terminal {
    int master = -1;   // the terminal's master side: reads give its output, writes are its input
    pid_t child = -1;  // the program, leader of its own session and process group
};

// Opens a new pseudo-terminal set up as `setup` says (with the system's defaults where its own
// settings cannot be read) and starts `program` on it: in a new session whose controlling
// terminal it is, on its standard streams, with this process's environment, no other descriptor
// of this process, SIGPIPE at its default and no signal blocked. No value, with errno set, when
// no terminal can be made or no process started.
std::optional<Terminal> startOnTerminal(const TerminalProgram& program, const TerminalSetup& setup);

// Sets the terminal's window size; the foreground program learns of it (SIGWINCH). False when the
// system refused it.
bool setWindowSize(int master, TerminalSize size);

// The terminal's foreground process group, or -1 when it has none or cannot be asked.
pid_t foregroundGroup(int master);

// Sends `signal` to every process of group `group` (ignored for ids below 1).
void signalGroup(pid_t group, int signal);
// Sends `signal` to process `pid` (ignored for ids below 1).
void signalProcess(pid_t pid, int signal);

// Waits until child `pid` has ended, without reaping it: its process and group ids stay reserved
// (no other process can be given them) until reapChild. Returns its status as a shell reports
// one: the exit code, or 128 + the signal that ended it; 1 when it cannot be waited for.
int waitWithoutReaping(pid_t pid);

// Reaps a child that has ended, releasing its ids; does nothing for a child still running.
void reapChild(pid_t pid);

}  // namespace tw::platform
