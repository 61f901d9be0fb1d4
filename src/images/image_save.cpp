/*
 * Takes pixels from one picture and metadata from another and writes them together as a new file.
 * The request is checked first, then the edited picture is opened, then the original's properties
 * are read and passed through propertiesToWrite, which makes them fit the new pixels and the
 * output type. Only after that is the destination created, so the earlier failures leave the
 * target alone. Every path ends in exactly one reply line.
 */
#include "images/image_save.h"

#include <array>

#include "core/bytes_text.h"
#include "core/request.h"
#include "images/private_metadata.h"
#include "platform/imagecodec/imagecodec.h"
#include "platform/imagemeta/imagemeta.h"

namespace tw {

using namespace platform;

namespace {

// Top-level properties that describe the original's pixels, never carried to the new ones.
constexpr std::array<const char*, 7> PIXEL_PROPERTIES = {
    kCGImagePropertyOrientation, kCGImagePropertyPixelWidth, kCGImagePropertyPixelHeight,
    kCGImagePropertyProfileName, kCGImagePropertyColorModel, kCGImagePropertyDepth,
    kCGImagePropertyHasAlpha,
};

struct TypeFormatMap {
    const char* type;
    const char* formatMap;
};

// The output types whose format map is kept; the TIFF map is never removed.
constexpr std::array<TypeFormatMap, 4> FORMAT_MAPS = {{
    {PNG_TYPE, kCGImagePropertyPNGDictionary},
    {JPEG_TYPE, kCGImagePropertyJFIFDictionary},
    {GIF_TYPE, kCGImagePropertyGIFDictionary},
    {TIFF_TYPE, kCGImagePropertyTIFFDictionary},
}};

constexpr std::array<const char*, 3> REMOVABLE_FORMAT_MAPS = {
    kCGImagePropertyPNGDictionary, kCGImagePropertyJFIFDictionary, kCGImagePropertyGIFDictionary};

// Null for a type outside the table, in which case propertiesToWrite drops all the removable
// format maps.
const char* formatMapOf(const std::string& type) {
    for (const TypeFormatMap& entry : FORMAT_MAPS) {
        if (type == entry.type) return entry.formatMap;
    }
    return nullptr;
}

// The result points into `properties`, so writing through it changes the map in place. An entry
// that is not an object is treated as missing.
PropertyMap* mapAt(PropertyMap& properties, const char* key) {
    auto found = properties.find(key);
    if (found == properties.end() || !found->is_object()) return nullptr;
    return &*found;
}

// Sets `key` of `map` to `value` where the map already has it.
void replace(PropertyMap& map, const char* key, int64_t value) {
    // An absent key stays absent, so no XMP fact is added that the original did not state.
    if (map.contains(key)) map[key] = value;
}

void replyFailure(const char* error) {
    emit({{"ok", false}, {"error", error}});
}

}  // namespace

std::optional<ImageSaveRequest> readImageSaveRequest(const Json& document) {
    if (!document.is_object()) return std::nullopt;
    auto from = stringField(document, "from");
    auto like = stringField(document, "like");
    auto to = stringField(document, "to");
    if (!from || !like || !to) return std::nullopt;
    if (holdsNul(*from) || holdsNul(*like) || holdsNul(*to)) return std::nullopt;
    ImageSaveRequest request;
    request.from = std::move(*from);
    request.like = std::move(*like);
    request.to = std::move(*to);
    // Only the exact string "same" keeps the original's format; without a format string the
    // default, true, stands.
    if (auto format = stringField(document, "format")) request.sameFormat = *format == "same";
    request.quality = numberField(document, "quality").value_or(IMAGE_SAVE_QUALITY);
    request.stripPrivate = boolField(document, "stripPrivate").value_or(false);
    return request;
}

PropertyMap propertiesToWrite(PropertyMap properties, const std::string& type, int64_t width,
                              int64_t height, const ImageSaveRequest& request) {
    // The erasing and key assignments below need an object, so anything else is replaced by an
    // empty one.
    if (!properties.is_object()) properties = PropertyMap::object();
    for (const char* key : PIXEL_PROPERTIES)
        properties.erase(key);
    // Must follow the loop above, which erases this key too. Orientation 1 means the pixels are
    // shown as stored, with no turn or mirroring.
    properties[kCGImagePropertyOrientation] = 1;
    if (PropertyMap* tiff = mapAt(properties, kCGImagePropertyTIFFDictionary)) {
        (*tiff)[kCGImagePropertyTIFFOrientation] = 1;
    }
    if (PropertyMap* exif = mapAt(properties, kCGImagePropertyExifDictionary)) {
        (*exif)[kCGImagePropertyExifPixelXDimension] = width;
        (*exif)[kCGImagePropertyExifPixelYDimension] = height;
    }
    // XMP repeats the orientation and pixel size: left as they were, they would turn the new
    // pixels again for readers that look there, and state the original's size.
    if (PropertyMap* xmp = mapAt(properties, PROPERTY_XMP_DICTIONARY)) {
        replace(*xmp, PROPERTY_XMP_ORIENTATION, 1);
        replace(*xmp, PROPERTY_XMP_PIXEL_X_DIMENSION, width);
        replace(*xmp, PROPERTY_XMP_PIXEL_Y_DIMENSION, height);
        replace(*xmp, "tiff.ImageWidth", width);
        replace(*xmp, "tiff.ImageLength", height);
    }
    // The values set above survive the strip, because orientation and pixel dimensions are on its
    // lists of kept TIFF, EXIF and XMP keys.
    if (request.stripPrivate) properties = withoutPrivate(properties);
    const char* kept = formatMapOf(type);
    for (const char* formatMap : REMOVABLE_FORMAT_MAPS) {
        // The string_view makes this a comparison of text and not of pointers. For a PNG the PNG
        // map stays and the JFIF and GIF maps go; for a TIFF all three go, as its own map is not
        // in this list.
        if (kept == nullptr || std::string_view(kept) != formatMap) properties.erase(formatMap);
    }
    properties[kCGImageDestinationLossyCompressionQuality] = request.quality;
    return properties;
}

void imageSave(const Args&) {
    auto document = readStdinJSON();
    auto request = document ? readImageSaveRequest(*document) : std::nullopt;
    if (!request) return replyFailure("bad-request");

    auto edited = EditedPicture::decode(request->from);
    if (!edited) return replyFailure("edited-unreadable");

    // These defaults, PNG and no metadata, are what remains when the original cannot be read but
    // its format is not wanted either.
    std::string type = PNG_TYPE;
    PropertyMap properties = PropertyMap::object();
    if (auto original = readPictureMetadata(request->like)) {
        if (request->sameFormat) type = original->type;
        properties = std::move(original->properties);
    } else if (request->sameFormat) {
        // The output type would have to come from the original, so here its loss ends the command
        // instead of just costing the metadata.
        return replyFailure("original-unreadable");
    }
    properties =
        propertiesToWrite(std::move(properties), type, edited->width(), edited->height(), *request);

    auto destination = ImageDestination::create(request->to, type);
    // Starting from NotWritten lets a destination that could not be created fall through to the
    // `cannot-write` reply below.
    auto outcome = ImageDestination::Outcome::NotWritten;
    if (destination) {
        destination->addImage(*edited, properties);
        outcome = destination->finalize();
    }
    // The edited pixels are decoded as they are encoded: damage in them shows only now.
    if (outcome == ImageDestination::Outcome::PictureUnreadable) {
        // Tested before the general failure so that damage in the source picture is not reported
        // as a problem with writing the target.
        return replyFailure("edited-unreadable");
    }
    if (outcome != ImageDestination::Outcome::Written) {
        // Unlike the other failures, this reply names the type, which is settled by now.
        return emit({{"ok", false}, {"error", "cannot-write"}, {"type", type}});
    }
    emit({{"ok", true}, {"type", type}, {"width", edited->width()}, {"height", edited->height()}});
}

}  // namespace tw
