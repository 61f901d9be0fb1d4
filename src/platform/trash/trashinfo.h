// The files of a freedesktop.org trash folder other than the trashed items: info/NAME.trashinfo
// and directorysizes. Internal to the trash layer.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

inline constexpr std::string_view TRASHINFO_SUFFIX = ".trashinfo";
inline constexpr const char* DIRECTORY_SIZES = "directorysizes";

// Percent-escapes every byte but unreserved characters and "/", as Path= and directorysizes want.
std::string escapeTrashPath(std::string_view raw);
// The raw bytes of an escaped path; no value for a malformed escape.
std::optional<std::string> unescapeTrashPath(std::string_view escaped);

// The text of a .trashinfo for an item whose Path= value is `path` (absolute in the home trash,
// relative to the volume's top folder in a volume trash), deleted at `when` (local time).
std::string trashInfoText(const std::string& path, time_t when);

// Bytes used by the tree at `path` on disk, as `du -B1` counts them (links not followed, other
// volumes not entered, each hard-linked file once).
uint64_t diskUsage(int folderFd, const std::string& name);

// Rewrites `trash`/directorysizes through a temporary file, holding the file's lock (flock) from
// reading to replacing: drops lines of items no longer in files/ and the line of `name`, then adds
// `name`'s line when `entry` is given.
struct DirectorySize {
    uint64_t size = 0;
    time_t mtime = 0;
};
void updateDirectorySizes(int trashFd, int filesFd, const std::string& name,
                          std::optional<DirectorySize> entry);

}  // namespace tw::platform
