// What the text-recognition commands share: the refusals before any reading, the watchdog that
// ends a reading that takes too long, the background switch, and the one reply line they write.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/reply.h"

namespace tw {

// Seconds a reading may take when the caller names no time-out.
constexpr double OCR_DEFAULT_TIMEOUT = 45.0;

// The refusal reply for a path that is missing or only in the cloud; nothing when it may be read.
std::optional<Json> ocrRefusal(const std::string& path);

// Arms a one-shot timer: after `seconds` it writes the reply `makeReply` gives, unless the command
// has begun its own reply, and ends the process with status 0. The caller goes on at once.
void ocrWatchdog(double seconds, std::function<Json()> makeReply);

// The reply line of a watchdog that fired.
Json ocrTimeoutReply(double seconds);

// Lowers the whole process to background priority when `background` (the "--background" flag).
// Must run before the command starts any thread.
void ocrBackground(bool background);

// What every recognition command does before it reads: without a path, the "No file named." reply;
// the background switch; the refusal of a missing or cloud-only file. True when the command may
// read `path`; otherwise its one reply line has been written.
bool ocrMayRead(const std::string* path, bool background);

// Writes the command's one reply line. When the watchdog has begun its line first, nothing is
// written and the call never returns: the watchdog ends the process.
void ocrReply(const Json& reply);

}  // namespace tw
