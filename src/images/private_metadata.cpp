#include "images/private_metadata.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tw {

using namespace platform;

namespace {

// TIFF tags that name a person, a device or a program, or describe the picture in words.
constexpr std::array<std::string_view, 7> TIFF_IDENTIFYING = {
    kCGImagePropertyTIFFMake,      kCGImagePropertyTIFFModel,
    kCGImagePropertyTIFFArtist,    kCGImagePropertyTIFFHostComputer,
    kCGImagePropertyTIFFSoftware,  kCGImagePropertyTIFFImageDescription,
    kCGImagePropertyTIFFCopyright,
};

constexpr std::array<std::string_view, 4> TIFF_KEPT = {
    kCGImagePropertyTIFFXResolution,
    kCGImagePropertyTIFFYResolution,
    kCGImagePropertyTIFFResolutionUnit,
    kCGImagePropertyTIFFOrientation,
};

constexpr std::array<std::string_view, 3> EXIF_KEPT = {
    kCGImagePropertyExifPixelXDimension,
    kCGImagePropertyExifPixelYDimension,
    kCGImagePropertyExifColorSpace,
};

// XMP properties that say nothing of where, who or with what: the XMP mirrors of the kept TIFF and
// EXIF tags and of the pixel layout, the file's format and colour mode, and the user's own rating
// and label.
constexpr std::array<std::string_view, 15> XMP_KEPT = {
    PROPERTY_XMP_ORIENTATION,
    "tiff.XResolution",
    "tiff.YResolution",
    "tiff.ResolutionUnit",
    "tiff.ImageWidth",
    "tiff.ImageLength",
    "tiff.BitsPerSample",
    "tiff.SamplesPerPixel",
    "tiff.PhotometricInterpretation",
    PROPERTY_XMP_PIXEL_X_DIMENSION,
    PROPERTY_XMP_PIXEL_Y_DIMENSION,
    "exif.ColorSpace",
    "dc.format",
    "xmp.Rating",
    "xmp.Label",
};

template <size_t N>
bool listed(const std::array<std::string_view, N>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool isMakerMap(std::string_view key) {
    return key.starts_with(PROPERTY_MAKER_PREFIX);
}

// Top-level maps that are private as a whole.
bool isPrivateMap(std::string_view key) {
    return isMakerMap(key) || key == kCGImagePropertyIPTCDictionary ||
           key == kCGImagePropertyExifAuxDictionary || key == PROPERTY_8BIM_DICTIONARY;
}

const PropertyMap* mapAt(const PropertyMap& properties, const char* key) {
    auto found = properties.find(key);
    if (found == properties.end() || !found->is_object()) return nullptr;
    return &*found;
}

// An XMP property of a position: a part of its path (between ".", "/", ":" and "[") starts with
// "GPS", as in "exif.GPSLatitude" and "iptcExt.LocationCreated[1]/exif:GPSLongitude".
bool isXmpLocation(std::string_view key) {
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = key.find_first_of("./:[", start);
        if (end == std::string_view::npos) end = key.size();
        if (key.substr(start, end - start).starts_with("GPS")) return true;
        start = end + 1;
    }
    return false;
}

bool isXmpKept(std::string_view key) {
    return listed(XMP_KEPT, key);
}

// A map holding only the entries of `map` that `keep` accepts.
template <typename Keep>
PropertyMap kept(const PropertyMap& map, Keep keep) {
    PropertyMap result = PropertyMap::object();
    for (const auto& [key, value] : map.items()) {
        if (keep(key)) result[key] = value;
    }
    return result;
}

}  // namespace

PrivateKinds privateKeys(const PropertyMap& properties) {
    PrivateKinds kinds;
    if (!properties.is_object()) return kinds;
    const PropertyMap* gps = mapAt(properties, kCGImagePropertyGPSDictionary);
    kinds.location = gps != nullptr && !gps->empty();
    for (const auto& [key, value] : properties.items()) {
        if (isPrivateMap(key)) {
            kinds.details = true;
            break;
        }
    }
    if (const PropertyMap* tiff = mapAt(properties, kCGImagePropertyTIFFDictionary)) {
        for (const auto& [key, value] : tiff->items()) {
            if (listed(TIFF_IDENTIFYING, key)) kinds.details = true;
        }
    }
    if (const PropertyMap* exif = mapAt(properties, kCGImagePropertyExifDictionary)) {
        for (const auto& [key, value] : exif->items()) {
            if (!listed(EXIF_KEPT, key)) kinds.details = true;
        }
    }
    // The same facts kept in XMP instead: a strip that left them there would leak them.
    if (const PropertyMap* xmp = mapAt(properties, PROPERTY_XMP_DICTIONARY)) {
        for (const auto& [key, value] : xmp->items()) {
            if (isXmpLocation(key)) {
                kinds.location = true;
            } else if (!isXmpKept(key)) {
                kinds.details = true;
            }
        }
    }
    return kinds;
}

PropertyMap withoutPrivate(const PropertyMap& properties) {
    if (!properties.is_object()) return properties;
    PropertyMap copy = PropertyMap::object();
    for (const auto& [key, value] : properties.items()) {
        if (!isPrivateMap(key) && key != kCGImagePropertyGPSDictionary) copy[key] = value;
    }
    if (const PropertyMap* tiff = mapAt(copy, kCGImagePropertyTIFFDictionary)) {
        copy[kCGImagePropertyTIFFDictionary] =
            kept(*tiff, [](const std::string& key) { return listed(TIFF_KEPT, key); });
    }
    if (const PropertyMap* exif = mapAt(copy, kCGImagePropertyExifDictionary)) {
        copy[kCGImagePropertyExifDictionary] =
            kept(*exif, [](const std::string& key) { return listed(EXIF_KEPT, key); });
    }
    if (const PropertyMap* xmp = mapAt(copy, PROPERTY_XMP_DICTIONARY)) {
        copy[PROPERTY_XMP_DICTIONARY] = kept(
            *xmp, [](const std::string& key) { return isXmpKept(key) && !isXmpLocation(key); });
    }
    return copy;
}

}  // namespace tw
