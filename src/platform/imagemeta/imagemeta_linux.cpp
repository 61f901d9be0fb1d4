#include "platform/imagemeta/imagemeta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <mutex>
#include <set>

#include "platform/imagemeta/picture_blocks.h"
#include "platform/imagemeta/stored_values.h"

namespace tw::platform {

namespace {

// exiv2 reports damage it recovers from on standard error, where only our debug lines belong, so
// it is silenced; damage it cannot recover from is thrown and caught here. HEIC support must be
// switched on, and the XMP toolkit initialised once before any use.
void startExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::enableBMFF(true);
        Exiv2::XmpParser::initialize();
    });
}

struct MimeType {
    const char* mime;
    const char* type;
};

// exiv2's names for the formats it reads, and their uniform type identifiers.
constexpr MimeType TYPES[] = {
    {"image/jpeg", JPEG_TYPE},
    {"image/png", PNG_TYPE},
    {"image/tiff", TIFF_TYPE},
    {"image/webp", WEBP_TYPE},
    {"image/gif", GIF_TYPE},
    {"image/heic", HEIC_TYPE},
    {"image/heif", HEIC_TYPE},
    {"image/avif", "public.avif"},
    {"image/jp2", "public.jpeg-2000"},
    {"image/x-ms-bmp", "com.microsoft.bmp"},
    {"image/x-photoshop", "com.adobe.photoshop-image"},
    {"image/targa", "com.truevision.tga-image"},
    {"image/pgf", "public.pgf"},
    {"application/postscript", "com.adobe.encapsulated-postscript"},
    {"image/x-canon-cr2", "com.canon.cr2-raw-image"},
    {"image/x-canon-cr3", "com.canon.cr3-raw-image"},
    {"image/x-canon-crw", "com.canon.crw-raw-image"},
    {"image/x-minolta-mrw", "com.konicaminolta.raw-image"},
    {"image/x-olympus-orf", "com.olympus.raw-image"},
    {"image/x-panasonic-rw2", "com.panasonic.rw2-raw-image"},
    {"image/x-fuji-raf", "com.fuji.raw-image"},
};

// Formats exiv2 opens that hold no picture: its own metadata container and XMP side files.
bool holdsPicture(const std::string& mime) {
    return mime != "image/x-exv" && mime != "application/rdf+xml";
}

std::string typeForMime(const std::string& mime) {
    for (const MimeType& entry : TYPES) {
        if (mime == entry.mime) return entry.type;
    }
    return "public.image";
}

// First-directory tags that lay out the stored pixels or point to other blocks: a writer makes
// them anew for its own pixels, so they are not metadata to carry.
bool layoutTag(uint16_t tag) {
    static const std::set<uint16_t> TAGS = {
        0x00FE, 0x00FF, 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0107, 0x0108, 0x0109,
        0x010A, 0x0111, 0x0115, 0x0116, 0x0117, 0x0118, 0x0119, 0x011C, 0x0120, 0x0121,
        0x0122, 0x0123, 0x0124, 0x0125, 0x013D, 0x0140, 0x0142, 0x0143, 0x0144, 0x0145,
        0x014A, 0x014C, 0x0152, 0x0153, 0x0154, 0x0155, 0x015B, 0x0200, 0x0201, 0x0202,
        0x0203, 0x0205, 0x0206, 0x0207, 0x0208, 0x0209, 0x0211, 0x0212, 0x0213, 0x0214,
        0x02BC,  // the XMP packet ("{XMP}")
        0x83BB,  // IPTC ("{IPTC}")
        0x8649,  // Photoshop resources ("{8BIM}")
        0x8769,  // the EXIF directory
        0x8773,  // the colour profile
        0x8825,  // the GPS directory
    };
    return TAGS.count(tag) != 0;
}

constexpr uint16_t EXIF_INTEROP_POINTER = 0xA005;
constexpr uint16_t TIFF_IMAGE_RESOURCES = 0x8649;

// The top-level map a group of EXIF tags belongs in; empty for groups not carried (the thumbnail,
// other pages and sub-images of raw files).
std::string mapForGroup(const std::string& group) {
    if (group == "Image") return kCGImagePropertyTIFFDictionary;
    if (group == "Photo") return kCGImagePropertyExifDictionary;
    if (group == "GPSInfo") return kCGImagePropertyGPSDictionary;
    if (group == "Iop") return PROPERTY_INTEROP_DICTIONARY;
    if (group == "MakerNote" || Exiv2::ExifTags::isMakerGroup(group)) {
        return PROPERTY_MAKER_PREFIX + group + "}";
    }
    return {};
}

// The EXIF group of a top-level map; empty for maps that hold no EXIF tags.
std::string groupForMap(const std::string& map) {
    if (map == kCGImagePropertyTIFFDictionary) return "Image";
    if (map == kCGImagePropertyExifDictionary) return "Photo";
    if (map == kCGImagePropertyGPSDictionary) return "GPSInfo";
    if (map == PROPERTY_INTEROP_DICTIONARY) return "Iop";
    std::string_view prefix(PROPERTY_MAKER_PREFIX);
    if (map.size() > prefix.size() + 1 && map.starts_with(prefix) && map.back() == '}') {
        std::string group = map.substr(prefix.size(), map.size() - prefix.size() - 1);
        if (group == "MakerNote" || Exiv2::ExifTags::isMakerGroup(group)) return group;
    }
    return {};
}

bool carried(const Exiv2::Exifdatum& datum) {
    const std::string group = datum.groupName();
    if (group == "Image" && layoutTag(datum.tag())) return false;
    if (group == "Photo" && datum.tag() == EXIF_INTEROP_POINTER) return false;
    return true;
}

std::optional<int64_t> exifNumber(const Exiv2::ExifData& exif, const char* key) {
    auto found = exif.findKey(Exiv2::ExifKey(key));
    if (found == exif.end() || found->count() == 0) return std::nullopt;
    return found->toLong(0);
}

// The colour model named by a TIFF photometric interpretation.
const char* colourModelOf(int64_t photometric) {
    switch (photometric) {
        case 0:
        case 1:
            return "Gray";
        case 2:
        case 3:
        case 6:
            return "RGB";
        case 5:
            return "CMYK";
        case 8:
            return "Lab";
        default:
            return nullptr;
    }
}

void addExif(PropertyMap& properties, const Exiv2::ExifData& exif) {
    for (const Exiv2::Exifdatum& datum : exif) {
        std::string map = mapForGroup(datum.groupName());
        if (map.empty() || !carried(datum)) continue;
        properties[map][datum.tagName()] = storedExifValue(datum.value());
    }
    if (auto orientation = exifNumber(exif, "Exif.Image.Orientation")) {
        if (*orientation >= 1 && *orientation <= 8) {
            properties[kCGImagePropertyOrientation] = *orientation;
        }
    }
}

// What a TIFF's first directory says of its pixels.
void addTiffFacts(PropertyMap& properties, const Exiv2::ExifData& exif) {
    if (auto bits = exifNumber(exif, "Exif.Image.BitsPerSample")) {
        properties[kCGImagePropertyDepth] = *bits;
    }
    if (auto photometric = exifNumber(exif, "Exif.Image.PhotometricInterpretation")) {
        if (const char* model = colourModelOf(*photometric)) {
            properties[kCGImagePropertyColorModel] = model;
        }
    }
    bool extra = exif.findKey(Exiv2::ExifKey("Exif.Image.ExtraSamples")) != exif.end();
    properties[kCGImagePropertyHasAlpha] = extra;
}

void addIptc(PropertyMap& properties, const Exiv2::IptcData& iptc) {
    PropertyMap& map = properties[kCGImagePropertyIPTCDictionary];
    for (const Exiv2::Iptcdatum& datum : iptc) {
        std::string key = datum.recordName() + "." + datum.tagName();
        PropertyMap value = storedIptcValue(datum.value());
        if (!map.contains(key)) {
            map[key] = std::move(value);
            continue;
        }
        if (!map[key].is_array()) map[key] = PropertyMap::array({map[key]});
        map[key].push_back(std::move(value));
    }
}

void addXmp(PropertyMap& properties, const Exiv2::XmpData& xmp) {
    for (const Exiv2::Xmpdatum& datum : xmp) {
        std::string group = datum.groupName();
        PropertyMap value = storedXmpValue(datum.value());
        if (group == "aux") {
            properties[kCGImagePropertyExifAuxDictionary][datum.tagName()] = std::move(value);
        } else {
            properties[PROPERTY_XMP_DICTIONARY][group + "." + datum.tagName()] = std::move(value);
        }
    }
}

void addPhotoshop(PropertyMap& properties, std::string_view block) {
    PropertyMap resources = PropertyMap::object();
    for (blocks::PhotoshopResource& resource : blocks::photoshopResources(block)) {
        // The IPTC datasets are read as "{IPTC}"; thumbnails and checksums describe the stored
        // picture and its IPTC as they were, and go stale with any change.
        if (resource.id == blocks::PHOTOSHOP_IPTC || resource.id == blocks::PHOTOSHOP_THUMBNAIL ||
            resource.id == blocks::PHOTOSHOP_THUMBNAIL_OLD ||
            resource.id == blocks::PHOTOSHOP_IPTC_DIGEST) {
            continue;
        }
        std::string key = std::to_string(resource.id);
        PropertyMap value = storedPhotoshopResource(resource);
        if (!resources.contains(key)) {
            resources[key] = std::move(value);
        } else {
            if (!resources[key].is_array()) resources[key] = PropertyMap::array({resources[key]});
            resources[key].push_back(std::move(value));
        }
    }
    if (!resources.empty()) properties[PROPERTY_8BIM_DICTIONARY] = std::move(resources);
}

void addJpegFacts(PropertyMap& properties, const blocks::ByteReader& read) {
    blocks::JpegBlocks jpeg = blocks::readJpegBlocks(read);
    if (jpeg.jfif) {
        properties[kCGImagePropertyJFIFDictionary] = {
            {"JFIFVersion", {jpeg.jfif->majorVersion, jpeg.jfif->minorVersion}},
            {"DensityUnit", jpeg.jfif->densityUnit},
            {"XDensity", jpeg.jfif->xDensity},
            {"YDensity", jpeg.jfif->yDensity},
        };
    }
    addPhotoshop(properties, jpeg.photoshop);
    if (jpeg.precision > 0) {
        properties[kCGImagePropertyDepth] = jpeg.precision;
        properties[kCGImagePropertyHasAlpha] = false;
        if (jpeg.components == 1) properties[kCGImagePropertyColorModel] = "Gray";
        if (jpeg.components == 3) properties[kCGImagePropertyColorModel] = "RGB";
        if (jpeg.components == 4) properties[kCGImagePropertyColorModel] = "CMYK";
    }
}

void addPngFacts(PropertyMap& properties, const blocks::ByteReader& read) {
    constexpr int GREY = 0, GREY_ALPHA = 4, RGB_ALPHA = 6;
    blocks::PngFacts png = blocks::readPngFacts(read);
    if (png.bitDepth == 0) return;
    properties[kCGImagePropertyDepth] = png.bitDepth;
    bool grey = png.colourType == GREY || png.colourType == GREY_ALPHA;
    properties[kCGImagePropertyColorModel] = grey ? "Gray" : "RGB";
    properties[kCGImagePropertyHasAlpha] =
        png.colourType == GREY_ALPHA || png.colourType == RGB_ALPHA || png.transparency;
    PropertyMap map = PropertyMap::object();
    if (png.pixelsPerMetre) {
        map["XPixelsPerMeter"] = png.pixelsPerMetre->first;
        map["YPixelsPerMeter"] = png.pixelsPerMetre->second;
    }
    properties[kCGImagePropertyPNGDictionary] = std::move(map);
}

void addGifFacts(PropertyMap& properties, const blocks::ByteReader& read) {
    blocks::GifFacts gif = blocks::readGifFacts(read);
    if (gif.width == 0) return;
    PropertyMap map = {
        {"CanvasPixelWidth", gif.width},
        {"CanvasPixelHeight", gif.height},
        {"HasGlobalColorMap", gif.globalColourTable},
    };
    if (gif.loopCount) map["LoopCount"] = *gif.loopCount;
    properties[kCGImagePropertyGIFDictionary] = std::move(map);
    properties[kCGImagePropertyDepth] = 8;
    properties[kCGImagePropertyColorModel] = "RGB";
    // exiv2 reads no metadata from GIF; XMP is the one block a GIF may carry.
    Exiv2::XmpData xmp;
    if (!gif.xmp.empty() && Exiv2::XmpParser::decode(xmp, gif.xmp) == 0) addXmp(properties, xmp);
}

void addProfile(PropertyMap& properties, Exiv2::Image& image) {
    if (!image.iccProfileDefined()) return;
    const Exiv2::DataBuf& icc = *image.iccProfile();
    std::string_view bytes(reinterpret_cast<const char*>(icc.pData_), size_t(icc.size_));
    properties[PROPERTY_ICC_PROFILE] = storedProfile(bytes);
    blocks::IccFacts facts = blocks::readIccFacts(bytes);
    if (!facts.description.empty()) properties[kCGImagePropertyProfileName] = facts.description;
    if (!facts.colourSpace.empty()) properties[kCGImagePropertyColorModel] = facts.colourSpace;
}

std::optional<PictureMetadata> gifFrom(const blocks::ByteReader& read) {
    PictureMetadata metadata{GIF_TYPE, PropertyMap::object()};
    addGifFacts(metadata.properties, read);
    if (!metadata.properties.contains(kCGImagePropertyGIFDictionary)) return std::nullopt;
    const PropertyMap& gif = metadata.properties[kCGImagePropertyGIFDictionary];
    metadata.properties[kCGImagePropertyPixelWidth] = gif["CanvasPixelWidth"];
    metadata.properties[kCGImagePropertyPixelHeight] = gif["CanvasPixelHeight"];
    return metadata;
}

bool isHeif(const std::string& mime) {
    return mime == "image/heic" || mime == "image/heif" || mime == "image/avif";
}

// Replaces what exiv2 read of a HEIF file's EXIF and XMP by what its items hold.
void readHeifItems(Exiv2::Image& image, const blocks::ByteReader& read) {
    blocks::HeifMetadata items = blocks::readHeifMetadata(read);
    image.clearExifData();
    image.clearXmpData();
    try {
        if (!items.exif.empty()) {
            Exiv2::ExifParser::decode(image.exifData(),
                                      reinterpret_cast<const Exiv2::byte*>(items.exif.data()),
                                      uint32_t(items.exif.size()));
        }
    } catch (const std::exception&) {
        image.clearExifData();  // a damaged block: as if there were none
    }
    if (!items.xmp.empty() && Exiv2::XmpParser::decode(image.xmpData(), items.xmp) != 0) {
        image.clearXmpData();
    }
}

// Reads through exiv2 (`open` opens the picture, `known` tells whether exiv2 knows its format)
// and our own readers (`read`), which see the same bytes.
template <typename Open>
std::optional<PictureMetadata> readFrom(bool known, Open open, const blocks::ByteReader& read) {
    // exiv2 does not recognise GIFs of under a hundred bytes; it reads nothing from GIFs anyway,
    // so those are read by our own reader alone.
    if (!known) return gifFrom(read);
    if (blocks::largestXmpBlock(read) > blocks::XMP_BLOCK_MAX) return std::nullopt;
    try {
        auto image = open();
        if (image.get() == nullptr || !holdsPicture(image->mimeType())) return std::nullopt;
        try {
            image->readMetadata();
        } catch (const std::exception&) {
            // Metadata too damaged to read at all (an EXIF block pointing outside itself): the
            // picture still opens, with what its headers say, like a picture without metadata.
            image->clearMetadata();
        }
        PictureMetadata metadata;
        metadata.type = typeForMime(image->mimeType());
        PropertyMap& properties = metadata.properties = PropertyMap::object();
        if (image->pixelWidth() > 0) properties[kCGImagePropertyPixelWidth] = image->pixelWidth();
        if (image->pixelHeight() > 0) {
            properties[kCGImagePropertyPixelHeight] = image->pixelHeight();
        }
        if (isHeif(image->mimeType())) readHeifItems(*image, read);
        const Exiv2::ExifData& exif = image->exifData();
        if (metadata.type == JPEG_TYPE) addJpegFacts(properties, read);
        if (metadata.type == PNG_TYPE) addPngFacts(properties, read);
        if (metadata.type == GIF_TYPE) addGifFacts(properties, read);
        if (metadata.type == TIFF_TYPE) addTiffFacts(properties, exif);
        addExif(properties, exif);
        if (metadata.type == TIFF_TYPE) {
            auto resources = exif.findKey(Exiv2::ExifKey("Exif.Image.ImageResources"));
            if (resources != exif.end()) addPhotoshop(properties, storedBytes(resources->value()));
        }
        if (!image->iptcData().empty()) addIptc(properties, image->iptcData());
        addXmp(properties, image->xmpData());
        addProfile(properties, *image);
        return metadata;
    } catch (const std::exception&) {
        // exiv2's errors and allocation failures alike: the metadata cannot be read.
        return std::nullopt;
    }
}

// A ByteReader over an open descriptor; reads never go past what the file holds now.
blocks::ByteReader descriptorReader(int fd) {
    return [fd](uint64_t offset, size_t size) -> std::string {
        std::string bytes(size, '\0');
        size_t got = 0;
        while (got < size) {
            ssize_t n = pread(fd, bytes.data() + got, size - got, off_t(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        bytes.resize(got);
        return bytes;
    };
}

// Writing.

// XMP array items are named "[1]", "[2]"... inside keys; the map keeps keys in text order, in
// which "[10]" comes before "[2]". Items must be written in their own order.
std::string xmpOrder(const std::string& key) {
    std::string out;
    for (size_t at = 0; at < key.size(); ++at) {
        out.push_back(key[at]);
        if (key[at] != '[') continue;
        size_t end = key.find(']', at);
        if (end == std::string::npos) continue;
        std::string digits = key.substr(at + 1, end - at - 1);
        if (digits.empty() || digits.size() > 10 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        out += std::string(10 - digits.size(), '0') + digits;
        at += digits.size();
    }
    return out;
}

Exiv2::ExifData exifFrom(const PropertyMap& properties) {
    Exiv2::ExifData exif;
    for (const auto& [map, entries] : properties.items()) {
        std::string group = groupForMap(map);
        if (group.empty() || !entries.is_object()) continue;
        for (const auto& [tag, value] : entries.items()) {
            try {
                Exiv2::ExifKey key("Exif." + group + "." + tag);
                if (group == "Image" && layoutTag(key.tag())) continue;
                ValuePointer made = exifValueOf(value, key.defaultTypeId());
                if (made.get() != nullptr) exif.add(key, made.get());
            } catch (const std::exception&) {
                // A tag name exiv2 does not know: not written.
            }
        }
    }
    const PropertyMap* orientation = nullptr;
    if (properties.contains(kCGImagePropertyOrientation)) {
        orientation = &properties[kCGImagePropertyOrientation];
    }
    bool tagged = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")) != exif.end();
    if (!tagged && orientation != nullptr && orientation->is_number_integer()) {
        int64_t value = orientation->get<int64_t>();
        if (value >= 1 && value <= 8) exif["Exif.Image.Orientation"] = uint16_t(value);
    }
    return exif;
}

const PropertyMap* mapAt(const PropertyMap& properties, const char* key) {
    if (!properties.contains(key) || !properties[key].is_object()) return nullptr;
    return &properties[key];
}

Exiv2::IptcData iptcFrom(const PropertyMap& properties) {
    Exiv2::IptcData iptc;
    const PropertyMap* map = mapAt(properties, kCGImagePropertyIPTCDictionary);
    if (map == nullptr) return iptc;
    for (const auto& [name, value] : map->items()) {
        try {
            Exiv2::IptcKey key("Iptc." + name);
            auto usual = Exiv2::IptcDataSets::dataSetType(key.tag(), key.record());
            auto add = [&](const PropertyMap& one) {
                ValuePointer made = iptcValueOf(one, usual);
                if (made.get() != nullptr) iptc.add(key, made.get());
            };
            if (value.is_array()) {
                for (const PropertyMap& one : value)
                    add(one);
            } else {
                add(value);
            }
        } catch (const std::exception&) {
            // A dataset name exiv2 does not know: not written.
        }
    }
    return iptc;
}

void addXmpMap(Exiv2::XmpData& xmp, const PropertyMap* map, const std::string& prefix) {
    if (map == nullptr) return;
    std::vector<std::pair<std::string, const PropertyMap*>> entries;
    for (const auto& [key, value] : map->items())
        entries.emplace_back(key, &value);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return xmpOrder(a.first) < xmpOrder(b.first);
    });
    for (const auto& [key, value] : entries) {
        try {
            ValuePointer made = xmpValueOf(*value);
            if (made.get() != nullptr) xmp.add(Exiv2::XmpKey("Xmp." + prefix + key), made.get());
        } catch (const std::exception&) {
            // A namespace exiv2 does not know: not written.
        }
    }
}

Exiv2::XmpData xmpFrom(const PropertyMap& properties) {
    Exiv2::XmpData xmp;
    addXmpMap(xmp, mapAt(properties, kCGImagePropertyExifAuxDictionary), "aux.");
    addXmpMap(xmp, mapAt(properties, PROPERTY_XMP_DICTIONARY), "");
    return xmp;
}

std::string photoshopFrom(const PropertyMap& properties) {
    const PropertyMap* map = mapAt(properties, PROPERTY_8BIM_DICTIONARY);
    if (map == nullptr) return {};
    std::vector<blocks::PhotoshopResource> resources;
    for (const auto& [name, value] : map->items()) {
        if (name.empty() || name.size() > 5 ||
            name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        unsigned long id = std::stoul(name);
        if (id > 0xFFFF || id == blocks::PHOTOSHOP_IPTC) continue;
        auto add = [&](const PropertyMap& one) {
            if (auto resource = photoshopResourceOf(one, uint16_t(id)))
                resources.push_back(*resource);
        };
        if (value.is_array()) {
            for (const PropertyMap& one : value)
                add(one);
        } else {
            add(value);
        }
    }
    return blocks::photoshopBlock(resources);
}

int integerIn(const PropertyMap& map, const char* key, int fallback) {
    if (!map.contains(key)) return fallback;
    auto number = numberOf(map[key]);
    if (!number || !std::isfinite(*number)) return fallback;
    return int(std::clamp(*number, 0.0, 65535.0));
}

// A positive finite number under `key`, else 0.
double positiveIn(const PropertyMap& map, const char* key) {
    if (!map.contains(key)) return 0;
    double number = numberOf(map[key]).value_or(0);
    return std::isfinite(number) && number > 0 ? number : 0;
}

std::optional<blocks::JfifHeader> jfifFrom(const PropertyMap& properties) {
    const PropertyMap* map = mapAt(properties, kCGImagePropertyJFIFDictionary);
    if (map == nullptr) return std::nullopt;
    blocks::JfifHeader jfif;
    if (map->contains("JFIFVersion") && (*map)["JFIFVersion"].is_array() &&
        (*map)["JFIFVersion"].size() == 2) {
        const PropertyMap& version = (*map)["JFIFVersion"];
        jfif.majorVersion = std::clamp(numberOf(version[0]).value_or(1), 0.0, 255.0);
        jfif.minorVersion = std::clamp(numberOf(version[1]).value_or(1), 0.0, 255.0);
    }
    jfif.densityUnit = std::min(integerIn(*map, "DensityUnit", 0), 2);
    jfif.xDensity = std::max(integerIn(*map, "XDensity", 1), 1);
    jfif.yDensity = std::max(integerIn(*map, "YDensity", 1), 1);
    return jfif;
}

constexpr double MM_PER_INCH = 25.4;
constexpr double MM_PER_CM = 10;
constexpr double MM_PER_METRE = 1000;

// The density the properties state, in pixels a millimetre: the EXIF resolution, else a PNG's or
// a JFIF header's.
std::pair<double, double> densityFrom(const PropertyMap& properties) {
    if (const PropertyMap* tiff = mapAt(properties, kCGImagePropertyTIFFDictionary)) {
        double x = positiveIn(*tiff, kCGImagePropertyTIFFXResolution);
        double y = positiveIn(*tiff, kCGImagePropertyTIFFYResolution);
        int unit = integerIn(*tiff, kCGImagePropertyTIFFResolutionUnit, 2);
        if (x > 0 && y > 0 && (unit == 2 || unit == 3)) {
            double mm = unit == 2 ? MM_PER_INCH : MM_PER_CM;
            return {x / mm, y / mm};
        }
    }
    if (const PropertyMap* png = mapAt(properties, kCGImagePropertyPNGDictionary)) {
        int x = integerIn(*png, "XPixelsPerMeter", 0);
        int y = integerIn(*png, "YPixelsPerMeter", 0);
        if (x > 0 && y > 0) return {x / MM_PER_METRE, y / MM_PER_METRE};
    }
    if (auto jfif = jfifFrom(properties); jfif && jfif->densityUnit != 0) {
        double mm = jfif->densityUnit == 1 ? MM_PER_INCH : MM_PER_CM;
        return {jfif->xDensity / mm, jfif->yDensity / mm};
    }
    return {0, 0};
}

// A profile exiv2 finds implausible is left out rather than failing the whole picture.
void setProfileOf(Exiv2::Image& image, const std::optional<std::string>& icc) {
    image.clearIccProfile();
    if (!icc || icc->empty()) return;
    try {
        Exiv2::DataBuf profile(reinterpret_cast<const Exiv2::byte*>(icc->data()),
                               long(icc->size()));
        image.setIccProfile(profile, true);
    } catch (const std::exception&) {
        image.clearIccProfile();
    }
}

std::string bytesOf(Exiv2::BasicIo& io) {
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf data = io.read(io.size());
    return std::string(reinterpret_cast<const char*>(data.pData_), size_t(data.size_));
}

// `picture` with `exif` and the IPTC, XMP and colour profile of `properties` written by exiv2.
std::string writtenWithExiv2(const std::string& picture, const Exiv2::ExifData& exif,
                             const PropertyMap& properties) {
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(picture.data()),
                                           long(picture.size()));
    image->readMetadata();
    image->setExifData(exif);
    setProfileOf(*image, colourProfile(properties));
    image->setIptcData(iptcFrom(properties));
    image->setXmpData(xmpFrom(properties));
    image->writeMetadata();
    return bytesOf(image->io());
}

}  // namespace

std::optional<PictureMetadata> readPictureMetadata(const std::string& path) {
    // Opened by us, non-blocking so that a FIFO cannot hold the open, and only regular files are
    // read. exiv2 then opens this very file (not the path again, which may name another file by
    // now) through the descriptor's name in /proc.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::optional<PictureMetadata> metadata;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        startExiv2();
        try {
            bool known = Exiv2::ImageFactory::getType(self) != Exiv2::ImageType::none;
            metadata = readFrom(
                known, [&] { return Exiv2::ImageFactory::open(self); }, descriptorReader(fd));
        } catch (const std::exception&) {
        }
    }
    ::close(fd);
    return metadata;
}

std::optional<PictureMetadata> readPictureMetadata(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    startExiv2();
    auto data = reinterpret_cast<const Exiv2::byte*>(bytes.data());
    long size = long(bytes.size());
    try {
        bool known = Exiv2::ImageFactory::getType(data, size) != Exiv2::ImageType::none;
        return readFrom(
            known, [&] { return Exiv2::ImageFactory::open(data, size); },
            blocks::memoryReader(bytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tw::platform

namespace tw::platform {

std::optional<std::string> colourProfile(const PropertyMap& properties) {
    if (!properties.is_object() || !properties.contains(PROPERTY_ICC_PROFILE)) return std::nullopt;
    return profileOf(properties[PROPERTY_ICC_PROFILE]);
}

void setColourProfile(PropertyMap& properties, std::string_view icc) {
    if (icc.empty()) {
        properties.erase(PROPERTY_ICC_PROFILE);
    } else {
        properties[PROPERTY_ICC_PROFILE] = storedProfile(icc);
    }
}

EncoderMetadata encoderMetadata(const std::string& type, const PropertyMap& properties) {
    startExiv2();
    EncoderMetadata metadata;
    std::tie(metadata.pixelsPerMmX, metadata.pixelsPerMmY) = densityFrom(properties);
    if (type != HEIC_TYPE) return metadata;
    metadata.iccProfile = colourProfile(properties).value_or("");
    try {
        Exiv2::ExifData exif = exifFrom(properties);
        if (!exif.empty()) {
            Exiv2::Blob blob;
            Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
            metadata.exif.assign(blob.begin(), blob.end());
        }
        Exiv2::XmpData xmp = xmpFrom(properties);
        if (!xmp.empty()) Exiv2::XmpParser::encode(metadata.xmp, xmp);
    } catch (const std::exception&) {
        metadata.exif.clear();
        metadata.xmp.clear();
    }
    return metadata;
}

std::optional<std::string> embedMetadata(std::string encoded, const std::string& type,
                                         const PropertyMap& properties) {
    if (type == GIF_TYPE || type == HEIC_TYPE) return encoded;
    startExiv2();
    try {
        std::string photoshop = photoshopFrom(properties);
        Exiv2::ExifData exif = exifFrom(properties);
        // exiv2 copies the whole file it writes into, growing its buffer a block at a time, which
        // for a large picture costs more than encoding it. JPEG and PNG keep their metadata in
        // blocks of their own ahead of the pixels: exiv2 writes those into the smallest picture
        // of the format, and they are moved from there into the encoded one.
        if (type == JPEG_TYPE) {
            // EXIF readers expect a JPEG to say where its colour samples sit; libjpeg centres them.
            Exiv2::ExifKey positioning("Exif.Image.YCbCrPositioning");
            if (!exif.empty() && exif.findKey(positioning) == exif.end()) {
                exif[positioning.key()] = uint16_t(1);
            }
            auto carrier =
                blocks::withJpegBlocks(blocks::smallestJpeg(), jfifFrom(properties), photoshop);
            std::string written = writtenWithExiv2(*carrier, exif, properties);
            if (!blocks::replaceJpegMetadataSegments(encoded,
                                                     blocks::jpegMetadataSegments(written))) {
                return std::nullopt;
            }
            return encoded;
        }
        if (type == PNG_TYPE) {
            // exiv2 would put the EXIF in a text chunk that few readers know: it goes in the
            // standard eXIf chunk instead.
            std::string written =
                writtenWithExiv2(std::string(blocks::smallestPng()), Exiv2::ExifData(), properties);
            if (!exif.empty()) {
                Exiv2::Blob blob;
                Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
                std::string_view block(reinterpret_cast<const char*>(blob.data()), blob.size());
                written = blocks::withPngChunk(written, "eXIf", block).value_or(written);
            }
            if (!blocks::insertPngChunks(encoded, blocks::pngChunksBeforeData(written))) {
                return std::nullopt;
            }
            return encoded;
        }
        if (type == TIFF_TYPE && !photoshop.empty()) {
            Exiv2::DataValue resources(reinterpret_cast<const Exiv2::byte*>(photoshop.data()),
                                       long(photoshop.size()), Exiv2::invalidByteOrder,
                                       Exiv2::unsignedByte);
            exif.add(Exiv2::ExifKey(TIFF_IMAGE_RESOURCES, "Image"), &resources);
        }
        return writtenWithExiv2(encoded, exif, properties);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tw::platform
