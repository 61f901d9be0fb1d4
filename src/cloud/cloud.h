// Cloud downloads: the `cloud` command, a long-lived service that makes placeholders local.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/state.h"

namespace tw {

// The command's settings, read once at its start.
struct CloudSettings {
    // TAMBERWICK_CLOUD_BWLIMIT: most bytes a second each download reads, a plain decimal integer;
    // absent, unparsable or not above 0: no limit.
    int64_t bytesPerSecond = 0;
};
CloudSettings readCloudSettings();

// One request line: {"op": ..., "path": ...}, both strings.
struct CloudRequest {
    std::string op;
    std::string path;
};
// No value for a line that is not a JSON object with a string "op" and a string "path", or whose
// path holds a NUL byte: such lines are ignored without a reply.
std::optional<CloudRequest> parseCloudRequest(std::string_view line);

// Reads request lines from standard input until it ends, then ends the process with status 0 at
// once, whatever downloads are still running. Never returns.
void cloudMain(const Args& args);

}  // namespace tw
