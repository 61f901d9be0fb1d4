// The desktop's metadata index: what the system already knows of a file without opening it.
// Implemented in metaindex_linux.cpp over the recently-used list (when a file was last used).
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tw::platform {

// The facts the index holds for one file; each absent when the index does not know it.
struct IndexedItem {
    std::optional<double> lastUsed;     // seconds since 1970-01-01 00:00 UTC
    std::optional<double> pixelWidth;   // as shown (orientation applied)
    std::optional<double> pixelHeight;  //
    std::optional<double> duration;     // seconds
    std::optional<double> pageCount;
};

class MetadataIndex {
  public:
    virtual ~MetadataIndex() = default;
    // The index's item for the file at `path`; nothing when no item can be made for it (the file
    // is outside what the index covers). Never opens the file itself.
    virtual std::optional<IndexedItem> item(const std::string& path) = 0;
};

// The index of the user's desktop.
std::unique_ptr<MetadataIndex> desktopMetadataIndex();

}  // namespace tw::platform
