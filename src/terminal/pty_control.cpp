// The session's small parts that need no terminal: option pairs, control lines, the choice of
// shell and the control channel's writer.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "core/bytes_text.h"
#include "core/numbers.h"
#include "core/request.h"
#include "platform/procinfo/procinfo.h"
#include "terminal/pty.h"

namespace tw {

namespace {

// Integers past the 64-bit range are integers all the same, just far out of any clamp range.
int clampedInteger(const std::string& text, int fallback, int low, int high) {
    auto value = parseInteger(text, OutOfRange::Saturate);
    // Only text that is no integer takes the fallback: for columns "abc" gives 80, while "5000"
    // gives 1000 and "1" gives 2.
    if (!value) return fallback;
    if (*value < low) return low;
    if (*value > high) return high;
    return static_cast<int>(*value);
}

// Unlike the start options, a size out of range is dropped, not clamped: cols 1 with rows 24
// yields no resize, and the terminal keeps its size.
std::optional<platform::TerminalSize> resizeRequest(const Json& request) {
    const Json* resize = member(request, "resize");
    if (!resize || !resize->is_object()) return std::nullopt;
    auto cols = intField(*resize, "cols");
    auto rows = intField(*resize, "rows");
    if (!cols || !rows) return std::nullopt;
    if (*cols < PTY_COLS_MIN || *cols > PTY_COLS_MAX) return std::nullopt;
    if (*rows < PTY_ROWS_MIN || *rows > PTY_ROWS_MAX) return std::nullopt;
    return platform::TerminalSize{static_cast<int>(*cols), static_cast<int>(*rows)};
}

}  // namespace

PtyOptions parsePtyOptions(const Args& input) {
    std::optional<std::string> cols, rows;
    PtyOptions options;
    // Comparing `i + 1` avoids `size() - 1`, which would wrap around for empty input.
    for (size_t i = 0; i + 1 < input.size(); i += 2) {
        const std::string& name = input[i];
        const std::string& value = input[i + 1];
        if (name == "--cwd") options.cwd = value;
        if (name == "--cols") cols = value;
        if (name == "--rows") rows = value;
    }
    // Converted after the loop, so the last pair decides even when malformed: "--cols 100 --cols
    // x" gives 80, not 100.
    if (cols) options.cols = clampedInteger(*cols, PTY_COLS_DEFAULT, PTY_COLS_MIN, PTY_COLS_MAX);
    if (rows) options.rows = clampedInteger(*rows, PTY_ROWS_DEFAULT, PTY_ROWS_MIN, PTY_ROWS_MAX);
    return options;
}

std::optional<ControlRequest> parseControlLine(std::string_view line) {
    auto request = parseRequest(escapeInvalidBytes(line));
    if (!request || !request->is_object()) return std::nullopt;
    ControlRequest result;
    result.resize = resizeRequest(*request);
    result.query = stringField(*request, "query");
    // Tests presence, not value: an explicit null id is stored and echoed, while an absent one
    // leaves the reply without "id".
    if (const Json* id = member(*request, "id")) result.id = *id;
    return result;
}

bool isExecutableFile(const std::string& path) {
    // ptyMain has already changed folder when it chooses the shell, so a relative path would
    // resolve against the session's folder.
    if (path.empty() || path[0] != '/') return false;
    struct stat st;
    // Folders can carry execute permission too, so the access check alone would accept one.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return access(path.c_str(), X_OK) == 0;
}

std::string pickShell(const std::optional<std::string>& environmentShell,
                      const std::optional<std::string>& loginShell) {
    if (environmentShell && isExecutableFile(*environmentShell)) return *environmentShell;
    if (loginShell && isExecutableFile(*loginShell)) return *loginShell;
    // zsh is not part of every system; a session that cannot start helps nobody.
    if (isExecutableFile("/bin/zsh")) return "/bin/zsh";
    return "/bin/sh";
}

std::string chooseShell() {
    const char* shell = std::getenv("SHELL");
    // A null pointer must become "no value" here, since building a std::string from it is
    // undefined.
    return pickShell(shell ? std::optional<std::string>(shell) : std::nullopt,
                     platform::loginShell());
}

const int ctlFD = 3;
// ptyMain sets this before starting its threads; they only read it.
int ctlOut = STDERR_FILENO;
std::mutex ctlLock;

void ctlSend(const Json& message) {
    // The line is completed, newline included, before the lock is taken, so the lock covers just
    // the write.
    std::string line = replyText(message);
    line += '\n';
    std::lock_guard guard(ctlLock);
    writeAll(ctlOut, line);
}

}  // namespace tw
