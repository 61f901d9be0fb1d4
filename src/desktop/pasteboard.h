// The clipboard commands: putting files on a selection and reading one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/reply.h"
#include "core/state.h"

namespace tw {

// The identifiers callers use for the file types, whatever the clipboard's own names: the first
// item's file URL, and every path as a property list of strings.
inline constexpr const char* FILE_URL_TYPE = "public.file-url";
inline constexpr const char* FILENAMES_TYPE = "NSFilenamesPboardType";
// The desktop's own target for a list of URIs, which file managers read as files.
inline constexpr const char* URI_LIST_TARGET = "text/uri-list";

// The answer to a selection name that is empty or too long, from both commands.
inline constexpr const char* MESSAGE_BAD_NAME = "The clipboard name is empty or too long.";

// The selection the arguments name: the value of "--name", else the general clipboard.
std::string pasteboardFrom(const Args& arguments);

// The paths of a `pasteboard-write` request: no value unless it is an object whose "paths" is a
// non-empty array of strings, none holding a NUL byte.
std::optional<std::vector<std::string>> parsePasteboardPaths(const Json& request);

// The `pasteboard-write` command: arguments after the name, and a request document.
void pasteboardWrite(const Args& arguments);

struct PasteboardReadOptions {
    std::string selection;            // "--name", else the general clipboard
    bool typesOnly = false;           // "--types-only": files and the change count only
    std::optional<std::string> type;  // "--type": the contents of one type
    bool release = false;             // "--release": end our own owner after replying
};

PasteboardReadOptions pasteboardReadOptions(const Args& arguments);

// The `pasteboard-read` command: arguments after the name.
void pasteboardRead(const Args& arguments);

}  // namespace tw
