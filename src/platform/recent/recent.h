// The desktop's list of recently used files ($XDG_DATA_HOME/recently-used.xbel), which
// applications add to whenever they open or save a file. Implemented on GLib's bookmark file
// reader in recent_linux.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

// When the file at `path` was last used, in seconds since 1970-01-01 00:00 UTC (with fraction):
// the latest use any application registered for it. Nothing when the list does not hold it or
// cannot be read.
std::optional<double> lastUsedTime(const std::string& path);

// The same lookup in the text of a list (for tests and the fuzz target): `uri` is the file's URI.
std::optional<double> lastUsedTimeIn(std::string_view xbel, const std::string& uri);

}  // namespace tw::platform
