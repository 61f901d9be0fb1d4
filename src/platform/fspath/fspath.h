// Absolute paths of file system items, as the file manager names them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

// The absolute path of the item `path` names, with its folder's symbolic links resolved but not
// the item itself (a link stays the link). Relative paths are taken from the working folder.
// No value (errno set) when the folder cannot be resolved; ENOENT for an empty path.
std::optional<std::string> absoluteItemPath(const std::string& path);

// The folder part and the name part of an absolute path ("/a/b" -> "/a", "b"; "/a" -> "/", "a").
std::string parentFolder(const std::string& absolute);
std::string itemName(const std::string& absolute);

// The bytes a percent-escaped path stands for ("%20" a space, "%FF" the byte 0xff), as file URLs
// and trash info files write them; no value when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percentDecoded(std::string_view escaped);

}  // namespace tw::platform
