// The Trash of a Linux desktop (the freedesktop.org Trash) and the file manager's move.
//
// Items on the volume of the user's data folder go to the home trash, $XDG_DATA_HOME/Trash
// (~/.local/share/Trash by default). Items on any other volume go to that volume's own trash:
// $topdir/.Trash/$uid when $topdir/.Trash is a real folder with the sticky bit, else
// $topdir/.Trash-$uid. Nothing is ever copied into a trash on another volume: an item that cannot
// be renamed into its own volume's trash is refused.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tw::platform {

// A failure: the system error number, and a sentence for the user naming the item and the reason.
struct FileError {
    int code = 0;
    std::string description;
};

struct TrashResult {
    std::optional<std::string> trashed;  // the item's path in the trash's files/ folder
    std::optional<FileError> error;
};

// Moves the item at `path` (a symbolic link itself, never its target) to the Trash: writes its
// info/NAME.trashinfo first (never replacing one), then renames the item to files/NAME, taking
// another NAME when one is in use. A folder's size is recorded in the trash's directorysizes.
TrashResult trashItem(const std::string& path);

// Moves the item at `from` to `to`, never replacing an existing item at `to`. Across volumes the
// item is copied (with its attributes, walking by folder descriptor) and then removed; a failed
// copy leaves nothing at `to`. `keepGoing` is asked before the move and during such a copy: when it
// answers false the move stops (ECANCELED) and its copy is rolled back.
std::optional<FileError> moveItem(const std::string& from, const std::string& to,
                                  const std::function<bool()>& keepGoing);

// When `trashedPath` named an item in the files/ folder of a trash, forgets that entry: removes
// its .trashinfo and its directorysizes line, so the Trash lists no item that is gone. Call it
// after the item has been moved out. Any other path is left alone.
void forgetTrashEntry(const std::string& trashedPath);

}  // namespace tw::platform
