// Reply lines on standard output and debug lines on standard error.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace tw {

using Json = nlohmann::json;

// Compact JSON text for `value`, never holding a raw line feed. Strings that are not valid UTF-8
// (file names on Linux may be any bytes) have their bad bytes replaced with U+FFFD rather than
// losing the whole line; "{}" when the value cannot be written at all.
std::string replyText(const Json& value);

// Writes one reply line: the JSON text, then a line feed as a second write, unbuffered.
// Takes no lock: only one thread of a command writes reply lines.
void emit(const Json& value);

// "[helper] " + message + line feed on standard error, as one write, when debugging is on.
void debug(std::string_view message);

// Writes all of `bytes` to `fd`, retrying interrupted and partial writes; errors are ignored.
void writeAll(int fd, std::string_view bytes);

}  // namespace tw
