// Moving items to the Trash and back.
#pragma once

#include <optional>
#include <vector>

#include "core/reply.h"
#include "core/state.h"

namespace tw {

// The `trash` command: the paths to move to the Trash are the arguments after the name.
void trash(const Args& paths);

// One move of a `restore` request.
struct RestoreItem {
    std::string from;
    std::string to;
};

// The moves a `restore` document asks for: no value unless it is an array of objects whose values
// are all strings, none of `from` and `to` holding a NUL byte; objects lacking `from` or `to` are
// left out.
std::optional<std::vector<RestoreItem>> parseRestoreRequest(const Json& document);

// The `restore` command: reads a JSON array of {"from", "to"} objects from standard input.
void restore(const Args& input);

}  // namespace tw
