// The terminal session's control channel: bytes in reads of any size, split into lines and read as
// requests.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/request.h"
#include "terminal/pty.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte sets the read size, so that lines arrive cut at every possible place.
    size_t chunk = data[0] % 64 + 1;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    tw::LineSplitter lines(256);
    while (!bytes.empty()) {
        size_t take = std::min(chunk, bytes.size());
        for (const auto& line : lines.feed(bytes.substr(0, take))) {
            if (line.size() > 256 || line.find('\n') != std::string::npos) __builtin_trap();
            auto request = tw::parseControlLine(line);
            if (!request || !request->resize) continue;
            const auto& size = *request->resize;
            if (size.cols < tw::PTY_COLS_MIN || size.cols > tw::PTY_COLS_MAX) __builtin_trap();
            if (size.rows < tw::PTY_ROWS_MIN || size.rows > tw::PTY_ROWS_MAX) __builtin_trap();
        }
        bytes.remove_prefix(take);
    }
    return 0;
}
