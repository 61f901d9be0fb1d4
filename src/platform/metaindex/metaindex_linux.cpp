#include "platform/metaindex/metaindex.h"

#include "platform/recent/recent.h"

namespace tw::platform {

namespace {

// Every file has an item; the recently-used list fills its last use.
class DesktopIndex : public MetadataIndex {
  public:
    std::optional<IndexedItem> item(const std::string& path) override {
        IndexedItem item;
        item.lastUsed = lastUsedTime(path);
        return item;
    }
};

}  // namespace

std::unique_ptr<MetadataIndex> desktopMetadataIndex() {
    return std::make_unique<DesktopIndex>();
}

}  // namespace tw::platform
