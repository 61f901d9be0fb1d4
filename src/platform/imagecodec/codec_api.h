// The C interface of our shared object that decodes and encodes picture pixels with libvips
// (CODEC_OBJECT, named by the build, beside the executable). It brings libvips and its hundred
// libraries, which reading metadata never needs, so the picture commands open it only to decode
// or encode pixels. Metadata stay outside it: it encodes pixels only (HEIC excepted, whose
// metadata can go in only while encoding).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw::platform {

constexpr const char* CODEC_API_FUNCTION = "tw_imagecodec";

// Output formats.
enum class CodecFormat : int { Png = 1, Jpeg = 2, Tiff = 3, Gif = 4, Webp = 5, Heic = 6 };
// The colour space of written pixels, which decides which colour profile fits them.
enum class CodecSpace : int { None = 0, Grey = 1, Rgb = 2, Cmyk = 3 };

// A picture decoded by the object; only it looks inside.
struct CodecPicture;

struct CodecBytes {
    const char* data;
    size_t size;
};

struct CodecEncode {
    CodecFormat format;
    double quality;       // 0-1, lossy formats only
    double pixelsPerMmX;  // density to store; 0: none
    double pixelsPerMmY;
    // HEIC only: the colour profile, EXIF block and XMP packet to embed (size 0: none).
    CodecBytes iccProfile;
    CodecBytes exif;
    CodecBytes xmp;
};

constexpr int CODEC_NOT_ENCODED = 0;
constexpr int CODEC_ENCODED = 1;
constexpr int CODEC_UNREADABLE = 2;

// Receives the encoded file's bytes, in order, possibly in several calls.
using CodecSink = void (*)(void* context, const void* bytes, size_t size);

struct CodecApi {
    // The first image of the picture file at `path`, turned upright by its orientation, opened
    // for encoding: its pixels are decoded while they are encoded. Null when it cannot be opened
    // (not a picture, or a header that says nothing readable), or when one decoded copy would
    // exceed `maxBytes`.
    CodecPicture* (*decode)(const char* path, uint64_t maxBytes);
    void (*release)(CodecPicture* picture);
    int64_t (*width)(const CodecPicture* picture);
    int64_t (*height)(const CodecPicture* picture);
    // The colour profile the decoded file carried (size 0: none); valid while the picture is.
    CodecBytes (*profile)(const CodecPicture* picture);
    // The colour space the picture's pixels are written in as `format`.
    CodecSpace (*space)(const CodecPicture* picture, CodecFormat format);
    // Encodes the picture once: CODEC_ENCODED when the whole file went to `sink`, CODEC_UNREADABLE
    // when its pixels cannot be decoded (damaged, cut short), CODEC_NOT_ENCODED otherwise.
    int (*encode)(const CodecPicture* picture, const CodecEncode* settings, CodecSink sink,
                  void* context);
};

using CodecApiFunction = const CodecApi*();

}  // namespace tw::platform
