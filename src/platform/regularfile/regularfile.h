// Reading files that are named by others (desktop entries, lists in the user's folders, the files
// a request names) safely: only a regular file is ever read, and opening never waits on a pipe or
// a device that took a file's name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tw::platform {

// Whether a final symbolic link is followed.
enum class FinalLink { Follow, Refuse };

// A descriptor (close-on-exec, in blocking mode) on the regular file at `path`; -1 with errno set
// when it cannot be opened or is no regular file (EINVAL) or is a refused link (ELOOP).
int openRegularFile(const std::string& path, FinalLink link = FinalLink::Follow);

// The whole regular file at `path` when it holds at most `limit` bytes; nothing otherwise.
std::optional<std::string> readRegularFile(const std::string& path, size_t limit,
                                           FinalLink link = FinalLink::Follow);

// The first `count` bytes of the regular file at `path` (fewer for a shorter file).
std::optional<std::string> readFileStart(const std::string& path, size_t count,
                                         FinalLink link = FinalLink::Follow);

}  // namespace tw::platform
