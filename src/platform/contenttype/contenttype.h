// File types as the desktop's shared MIME database names them ("image/png", "inode/directory"),
// their descriptions for people, their uniform type identifiers and the relation between types.
// Implemented on GIO's content types in contenttype_linux.cpp.
#pragma once

#include <optional>
#include <string>

namespace tw::platform {

// What the type registry says of one item.
struct ItemType {
    std::string contentType;  // "image/jpeg", "inode/directory", "inode/symlink", ...
    bool isFolder = false;
};

// Whether a final symbolic link stands for itself or for what it points to.
enum class Links { Examine, Follow };

// The type of the item at `path`: folders, links (when examined), devices, pipes and sockets by
// their kind; regular files by name, and by their first bytes where the name leaves a doubt. Only
// regular files are read, never past a few kilobytes, and opening never waits (a pipe swapped in
// for a file is not read). Nothing when the item cannot be looked up.
std::optional<ItemType> itemType(const std::string& path, Links links);

// The type that a file of this name would have, guessed from the name alone (for an item that
// does not exist).
std::string contentTypeForName(const std::string& path);

// The type's description for people, in the user's language ("JPEG image", "folder"); nothing for
// a type the registry does not know.
std::optional<std::string> typeDescription(const std::string& contentType);

// The uniform type identifier for a content type ("public.jpeg" for "image/jpeg"): the common
// types by their usual identifiers, every other type by the content type itself.
std::string typeIdentifier(const std::string& contentType);

// True when `contentType` is `supertype`, a subtype of it, or (for a supertype such as "image/*")
// any type of that media type. False for a type the registry does not know.
bool contentTypeIsA(const std::string& contentType, const std::string& supertype);

// The type of a URL scheme's handler ("x-scheme-handler/https").
std::string schemeHandlerType(const std::string& scheme);

}  // namespace tw::platform
