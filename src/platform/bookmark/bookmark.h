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
#include <vector>

namespace tw::platform {

// How far resolution searches for moved items when it cannot open them by their handles: entries
// examined, outward from each item's old folder (that folder's whole tree first, then each
// enclosing folder's up to the volume's top), before giving up. One budget serves all the
// bookmarks of a request that wait on one volume.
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

// The current paths of the items of many bookmarks, in order. For each: the recorded path when it
// still is the item; else the item found by its handle (where this process may open handles) or by
// the bounded search; else the recorded path when some item has taken its place (a file saved by
// replacing it). No value when the volume is not mounted (nothing is ever mounted), the item is
// gone, or the bytes are no bookmark of this system. The bookmarks that need the search share it:
// one walk per volume, listing each folder once, within one budget of BOOKMARK_SEARCH_ENTRIES
// entries.
std::vector<std::optional<std::string>> resolveBookmarks(const std::vector<std::string>& list);

// Standard base64 with padding and no line breaks.
std::string base64Encode(std::string_view bytes);
// Strict decoding: any character outside the alphabet (line breaks too) or wrong padding fails.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace tw::platform
