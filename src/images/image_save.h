// The image-save command: writes an edited picture in the original's format (or as PNG) with the
// original's metadata, adjusted to the new pixels and, on request, without private metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/reply.h"
#include "core/state.h"
#include "platform/imagemeta/image_properties.h"

namespace tw {

// The compression quality of lossy formats when the request gives none.
constexpr double IMAGE_SAVE_QUALITY = 0.92;

struct ImageSaveRequest {
    std::string from;  // the edited picture, whose first image supplies the pixels
    std::string like;  // the original, which supplies the metadata and, for "same", the format
    std::string to;    // the file to write (created or replaced)
    bool sameFormat = true;  // "format": "same" (the default), or any other string for PNG
    double quality = IMAGE_SAVE_QUALITY;  // "quality"
    bool stripPrivate = false;            // "stripPrivate"
};

// The request document read leniently; no value when it is not an object or "from", "like" or
// "to" is missing, not a string or holds a NUL byte.
std::optional<ImageSaveRequest> readImageSaveRequest(const Json& document);

// The properties to write with an edited picture of `width` x `height` pixels as `type`, made from
// the original's `properties`: the seven top-level facts of the original's pixels removed,
// orientation 1, the EXIF pixel dimensions of the edited picture, private metadata removed when
// asked, only the output type's format map, and the quality.
platform::PropertyMap propertiesToWrite(platform::PropertyMap properties, const std::string& type,
                                        int64_t width, int64_t height,
                                        const ImageSaveRequest& request);

// Reads the request document on standard input, writes the picture, replies with one line.
void imageSave(const Args& input);

}  // namespace tw
