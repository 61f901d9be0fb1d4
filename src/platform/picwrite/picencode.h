// The encoders of the formats PNG does not cover (JPEG, HEIC, TIFF, GIF), built as a shared object
// of their own (PICENCODE_OBJECT, named by the build, beside the executable) because they bring
// libvips, exiv2 and, for HEIC, libheif: well over a hundred libraries whose loading alone costs a
// PNG fixture more than drawing and writing it. The picture writer opens it on first use through
// this C interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw::platform {

constexpr const char* PICENCODE_FUNCTION = "tw_picencode";

enum class EncodedKind : int { Jpeg = 1, Heic = 2, Tiff = 3, Gif = 4 };

// One picture: opaque 8-bit sRGB pixels, 3 bytes a pixel, rows `width * 3` bytes apart.
struct EncodePage {
    const uint8_t* rgb;
    int width;
    int height;
    int orientation;  // EXIF 1-8
    double quality;   // 0-1, lossy formats only
};

// Receives the encoded file's bytes, in order, possibly in several calls.
using EncodeSink = void (*)(void* context, const void* bytes, size_t size);

// Encodes `count` pages (one, or several for TIFF, all of one size) as `kind`; returns 1 when the
// whole file went to `sink`, 0 when it could not be encoded.
using EncodeFunction = int(int kind, const EncodePage* pages, size_t count, EncodeSink sink,
                           void* context);

}  // namespace tw::platform
