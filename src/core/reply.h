// Reply lines on standard output and debug lines on standard error.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tw {

using Json = nlohmann::json;

// Compact JSON text for `value`, never holding a raw line feed. Strings may hold any bytes: those
// that are not valid UTF-8 travel as "\udcXX" escapes (see core/bytes_text.h); "{}" when the value
// cannot be written at all.
std::string replyText(const Json& value);

// Writes one reply line: the JSON text, then a line feed as a second write, unbuffered.
// Takes no lock: only one thread of a command writes reply lines.
void emit(const Json& value);

// The failure reply of the one-shot commands: {"ok":false,"error":ERROR,"message":MESSAGE}.
Json failureReply(std::string_view error, std::string_view message);

// "[helper] " + message + line feed on standard error, as one write, when debugging is on.
void debug(std::string_view message);

// Writes all of `bytes` to `fd`, retrying interrupted and partial writes. False when a write
// failed (the reader has gone, the descriptor is closed); the caller decides whether that matters.
bool writeAll(int fd, std::string_view bytes);

}  // namespace tw
