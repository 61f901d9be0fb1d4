// The `pty` command: an interactive login shell on a pseudo-terminal. Standard input and output
// carry the terminal's raw bytes; JSON control lines travel on descriptor 3 (or, when the parent
// did not open it, go out on standard error).
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reply.h"
#include "core/state.h"
#include "platform/pty/pty.h"

namespace tw {

constexpr int PTY_COLS_DEFAULT = 80;
constexpr int PTY_COLS_MIN = 2;
constexpr int PTY_COLS_MAX = 1000;
constexpr int PTY_ROWS_DEFAULT = 24;
constexpr int PTY_ROWS_MIN = 1;
constexpr int PTY_ROWS_MAX = 1000;
// Bytes moved per system call by each relay.
constexpr size_t PTY_RELAY_CHUNK = 64 * 1024;

// The command's option pairs. `cols` and `rows` are already defaulted and clamped.
struct PtyOptions {
    std::optional<std::string> cwd;
    int cols = PTY_COLS_DEFAULT;
    int rows = PTY_ROWS_DEFAULT;
};

// Reads `input` as name/value pairs (a trailing name without value is ignored, a later pair wins,
// unknown names are ignored). "--cols" and "--rows" that are empty or not a decimal integer take
// their defaults; integers (however large) are clamped to their range.
PtyOptions parsePtyOptions(const Args& input);

// One control line, as far as it asks for something.
struct ControlRequest {
    std::optional<platform::TerminalSize>
        resize;  // only when both numbers are present and in range
    std::optional<std::string> query;
    std::optional<Json> id;  // echoed in the query reply; any JSON value, null included
};

// No value when the line is not a JSON object. Bytes that are not UTF-8 are taken as they are (an
// "id" holding them comes back in the reply as "\udcXX" escapes), as are such escapes.
std::optional<ControlRequest> parseControlLine(std::string_view line);

// True for an absolute path whose target (links followed) is a regular file this process may
// execute.
bool isExecutableFile(const std::string& path);

// The shell to start: SHELL when it is an executable file, else the user's login shell when it is,
// else "/bin/zsh" when it is, else "/bin/sh".
std::string chooseShell();

// The choice of chooseShell from given candidates (no value: not set).
std::string pickShell(const std::optional<std::string>& environmentShell,
                      const std::optional<std::string>& loginShell);

// The control channel: the descriptor on which the parent may have opened it, the descriptor
// messages go to (standard error until the session finds `ctlFD` open) and the lock that keeps
// messages of different threads whole.
extern const int ctlFD;
extern int ctlOut;
extern std::mutex ctlLock;

// Writes `message` as one compact JSON line on `ctlOut`, under `ctlLock`. Failures are ignored.
void ctlSend(const Json& message);

// The command; ends the process with the shell's status (1 when the session could not start).
[[noreturn]] void ptyMain(const Args& input);

}  // namespace tw
