// File URLs as desktops exchange them: made from paths, and read back from URI lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The path itself when absolute, else the path taken from the current folder; nothing when the
// current folder cannot be named (removed, or deeper than a path can be).
std::optional<std::string> absolutePath(const std::string& path);

// "file://" and the absolute path, its bytes percent-escaped except letters, digits, "/" and
// the marks URIs allow as they stand.
std::string fileUrl(const std::string& absolute);

// The last component of a path (the file or folder name): "/a/b/" gives "b", "/" gives "/".
std::string lastComponent(std::string_view path);

// The path a file URL names: "file:///p", "file://localhost/p" or "file:/p", percent escapes
// decoded. No value for another scheme, another host, a bad escape or a NUL byte (escaped or not).
std::optional<std::string> pathOfFileUrl(std::string_view url);

// The URIs of a text/uri-list, in order: lines split at CR LF or LF, blank lines and comment lines
// ("#") left out, surrounding blanks removed.
std::vector<std::string> uriListItems(std::string_view list);

}  // namespace tw
