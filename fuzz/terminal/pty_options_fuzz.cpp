// The terminal session's option pairs: any argument list (arguments separated by NUL bytes).
#include <cstddef>
#include <cstdint>
#include <string>

#include "terminal/pty.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tw::Args input;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            input.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    // The last argument has no NUL after it, so it is added here. Empty input therefore gives one
    // empty argument, and an input ending in NUL gives an empty last one.
    input.push_back(current);
    tw::PtyOptions options = tw::parsePtyOptions(input);
    // Whatever the arguments say, the size must lie within the limits.
    if (options.cols < tw::PTY_COLS_MIN || options.cols > tw::PTY_COLS_MAX) __builtin_trap();
    if (options.rows < tw::PTY_ROWS_MIN || options.rows > tw::PTY_ROWS_MAX) __builtin_trap();
    return 0;
}
