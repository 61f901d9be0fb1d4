// Persistent references to file system items that keep finding an item after it was moved or
// renamed on its volume, and the base64 text they cross the protocol as.
//
// A bookmark records the item's path, the identity of its file system (the volume's UUID where the
// system knows it, else its f_fsid; never the mount id, which the kernel reuses), the mount point,
// device and inode numbers, and the kernel file handles of the item and of its folder. Comparing
// handle bytes tells the item from a newer one that reused its inode number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

// How far resolution searches for a moved item when it cannot open it by its handle: entries
// examined, outward from the item's old folder (that folder's whole tree first, then each enclosing
// folder's up to the volume's top), before giving up.
constexpr uint64_t BOOKMARK_SEARCH_ENTRIES = 100'000;

struct FileHandle {
    int32_t type = 0;
    std::string bytes;  // empty: the file system gives no handles
};

// The contents of a bookmark.
struct BookmarkRecord {
    std::string path;        // absolute, the item's path when the bookmark was made
    std::string volume;      // "uuid:...", "fsid:..." or "dev:..."
    std::string mountPoint;  // where that volume was mounted
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t fileType = 0;  // the S_IFMT bits of the item's mode
    FileHandle item;
    FileHandle folder;
};

// The bookmark bytes of the item at `path` (a symbolic link itself, not its target); no value
// (errno set) when the item cannot be examined.
std::optional<std::string> bookmarkData(const std::string& path);

// The bookmark's contents; no value for bytes that are not a whole bookmark of a known version.
std::optional<BookmarkRecord> parseBookmark(std::string_view bytes);
// The bytes of a record (the inverse of parseBookmark).
std::string encodeBookmark(const BookmarkRecord& record);

// The item's current path: the recorded path when it still is the item; else the item found by its
// handle (where this process may open handles) or by the bounded search; else the recorded path
// when some item has taken its place (a file saved by replacing it). No value when the volume is
// not mounted (nothing is ever mounted), the item is gone, or the bytes are no bookmark of this
// system. `stale` (optional) is set when the path differs from the recorded one.
std::optional<std::string> resolveBookmark(std::string_view bytes, bool* stale = nullptr);

// Standard base64 with padding and no line breaks.
std::string base64Encode(std::string_view bytes);
// Strict decoding: any character outside the alphabet (line breaks too) or wrong padding fails.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace tw::platform
