// Persistent file bookmarks, crossing the protocol as base64 text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/reply.h"
#include "core/state.h"

namespace tw {

// The `bookmark-make` command: {"paths": [...]} -> {"bookmarks": {path: base64}}.
void bookmarkMake(const Args& input);

// The `bookmark-resolve` command: {"bookmarks": [...]} -> {"found": [path or ""]}.
void bookmarkResolve(const Args& input);

// The strings of a request document's `key` array; empty when the document is not an object or the
// array is missing or holds anything but strings.
std::vector<std::string> requestedStrings(const std::optional<Json>& request, const char* key);

}  // namespace tw
