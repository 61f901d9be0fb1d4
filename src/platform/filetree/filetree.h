// Listing and removing file system trees, as a file manager does.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// The names in the folder at `path` (hidden ones included, without "." and ".."), in the order the
// file system returns them; no value when the folder cannot be opened or read.
std::optional<std::vector<std::string>> listFolder(const std::string& path);

// Removes the item at `path` with everything inside it, never following a symbolic link (a link is
// removed, not its target). Goes on past errors; returns true when nothing is left at `path`.
bool removeTree(const std::string& path);

}  // namespace tw::platform
