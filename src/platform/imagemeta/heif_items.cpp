// The EXIF and XMP items of a HEIF file, found through its boxes: the meta box lists the items
// (iinf), where their bytes lie (iloc) and may hold some of them itself (idat).
#include <map>
#include <vector>

#include "platform/imagemeta/picture_blocks.h"

namespace tw::platform::blocks {

namespace {

// No file holds more items or extents than this; a box that claims more is not read further.
constexpr uint32_t HEIF_ITEMS_MAX = 10000;
constexpr uint32_t HEIF_EXTENTS_MAX = 1000;
// The meta box is read whole; it holds item tables only, never pixels.
constexpr uint64_t HEIF_META_MAX = 16u << 20;

// Reads big-endian numbers from a box's bytes, remembering when it ran past their end.
class BoxReader {
  public:
    explicit BoxReader(std::string_view bytes, size_t at = 0) : bytes_(bytes), at_(at) {}
    uint64_t number(size_t width) {
        if (width > 8 || at_ > bytes_.size() || bytes_.size() - at_ < width) {
            failed_ = true;
            at_ = bytes_.size();
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i)
            value = (value << 8) | uint8_t(bytes_[at_ + i]);
        at_ += width;
        return value;
    }
    std::string text() {
        size_t end = bytes_.find('\0', std::min(at_, bytes_.size()));
        if (end == std::string_view::npos) {
            failed_ = true;
            at_ = bytes_.size();
            return {};
        }
        std::string value(bytes_.substr(at_, end - at_));
        at_ = end + 1;
        return value;
    }
    bool failed() const { return failed_; }

  private:
    std::string_view bytes_;
    size_t at_;
    bool failed_ = false;
};

struct Box {
    std::string type;
    uint64_t start = 0;  // of its contents
    uint64_t size = 0;   // of its contents
};

// The boxes that follow one another from `at` to `end`, read with `read`.
std::vector<Box> boxesIn(const ByteReader& read, uint64_t at, uint64_t end) {
    std::vector<Box> boxes;
    while (at < end && boxes.size() < HEIF_ITEMS_MAX) {
        std::string header = read(at, 16);
        if (header.size() < 8) break;
        BoxReader reader(header);
        uint64_t size = reader.number(4);
        std::string type = header.substr(4, 4);
        uint64_t headerSize = 8;
        if (size == 1) {
            size = reader.number(8);
            headerSize = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (reader.failed() || size < headerSize || size > end - at) break;
        boxes.push_back({type, at + headerSize, size - headerSize});
        at += size;
    }
    return boxes;
}

// The same within bytes already read.
std::vector<Box> boxesIn(std::string_view bytes) {
    return boxesIn(memoryReader(bytes), 0, bytes.size());
}

struct Extent {
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct ItemPlace {
    int method = 0;  // 0: offsets in the file, 1: in the meta box's idat
    std::vector<Extent> extents;
};

std::map<uint32_t, ItemPlace> itemPlaces(std::string_view iloc) {
    std::map<uint32_t, ItemPlace> places;
    BoxReader reader(iloc);
    uint64_t version = reader.number(1);
    reader.number(3);  // flags
    uint64_t sizes = reader.number(2);
    size_t offsetSize = (sizes >> 12) & 0xF, lengthSize = (sizes >> 8) & 0xF;
    size_t baseSize = (sizes >> 4) & 0xF, indexSize = version >= 1 ? sizes & 0xF : 0;
    uint64_t count = reader.number(version < 2 ? 2 : 4);
    for (uint64_t i = 0; i < count && i < HEIF_ITEMS_MAX && !reader.failed(); ++i) {
        uint32_t id = uint32_t(reader.number(version < 2 ? 2 : 4));
        ItemPlace place;
        if (version >= 1) place.method = int(reader.number(2) & 0xF);
        reader.number(2);  // data reference
        uint64_t base = reader.number(baseSize);
        uint64_t extents = reader.number(2);
        for (uint64_t e = 0; e < extents && !reader.failed(); ++e) {
            reader.number(indexSize);
            Extent extent;
            extent.offset = base + reader.number(offsetSize);
            extent.length = reader.number(lengthSize);
            if (e < HEIF_EXTENTS_MAX) place.extents.push_back(extent);
        }
        if (!reader.failed()) places[id] = std::move(place);
    }
    return places;
}

struct MetadataItems {
    std::optional<uint32_t> exif;
    std::optional<uint32_t> xmp;
};

MetadataItems metadataItems(std::string_view iinf) {
    MetadataItems items;
    BoxReader header(iinf);
    uint64_t version = header.number(1);
    size_t entriesAt = 4 + (version == 0 ? 2 : 4);
    if (header.failed() || entriesAt > iinf.size()) return items;
    for (const Box& infe : boxesIn(iinf.substr(entriesAt))) {
        if (infe.type != "infe") continue;
        BoxReader entry(iinf.substr(entriesAt), size_t(infe.start));
        uint64_t entryVersion = entry.number(1);
        entry.number(3);
        if (entryVersion < 2) continue;  // early versions name no item types
        uint32_t id = uint32_t(entry.number(entryVersion == 2 ? 2 : 4));
        entry.number(2);  // protection
        uint64_t type = entry.number(4);
        entry.text();  // name
        if (entry.failed()) continue;
        if (type == 0x45786966 /* "Exif" */ && !items.exif) items.exif = id;
        if (type == 0x6D696D65 /* "mime" */ && !items.xmp &&
            entry.text() == "application/rdf+xml") {
            items.xmp = id;
        }
    }
    return items;
}

std::string itemBytes(const ByteReader& read, const ItemPlace& place, std::string_view idat) {
    std::string bytes;
    for (const Extent& extent : place.extents) {
        if (extent.length > HEIF_ITEM_MAX - bytes.size()) return {};
        if (place.method == 0) {
            std::string part = read(extent.offset, size_t(extent.length));
            if (part.size() != extent.length) return {};
            bytes += part;
        } else if (place.method == 1) {
            if (extent.offset > idat.size() || extent.length > idat.size() - extent.offset)
                return {};
            bytes += idat.substr(size_t(extent.offset), size_t(extent.length));
        } else {
            return {};
        }
    }
    return bytes;
}

}  // namespace

HeifMetadata readHeifMetadata(const ByteReader& read) {
    HeifMetadata metadata;
    std::optional<Box> meta;
    for (const Box& box : boxesIn(read, 0, UINT64_MAX)) {
        if (box.type == "meta") meta = box;
        if (box.type == "meta" || box.type == "mdat") break;
    }
    if (!meta || meta->size > HEIF_META_MAX || meta->size < 4) return metadata;
    std::string contents = read(meta->start, size_t(meta->size));
    if (contents.size() != meta->size) return metadata;
    std::string_view children = std::string_view(contents).substr(4);  // after version and flags
    std::string_view iinf, iloc, idat;
    for (const Box& box : boxesIn(children)) {
        std::string_view inside = children.substr(size_t(box.start), size_t(box.size));
        if (box.type == "iinf") iinf = inside;
        if (box.type == "iloc") iloc = inside;
        if (box.type == "idat") idat = inside;
    }
    MetadataItems items = metadataItems(iinf);
    std::map<uint32_t, ItemPlace> places = itemPlaces(iloc);
    if (items.exif && places.count(*items.exif)) {
        // The item starts with the offset of the TIFF structure after these four bytes.
        std::string exif = itemBytes(read, places[*items.exif], idat);
        BoxReader reader(exif);
        uint64_t offset = reader.number(4);
        if (!reader.failed() && offset <= exif.size() - 4) metadata.exif = exif.substr(4 + offset);
    }
    if (items.xmp && places.count(*items.xmp)) {
        metadata.xmp = itemBytes(read, places[*items.xmp], idat);
    }
    return metadata;
}

}  // namespace tw::platform::blocks
