// Pictures: reading a picture file's header without decoding its pixels, decoding it upright at a
// bounded size, and the few drawing operations text recognition needs (cropping, scaled drawing on
// white, grey rendering). Modelled on an image source with a thumbnail path; implemented on libvips
// in picture_linux.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/picture/pixels.h"

namespace tw::platform {

// Uniform type identifiers of the formats whose type matters to callers.
inline constexpr const char* TYPE_TIFF = "public.tiff";

// What a picture's header states, without decoding pixels. Absent when the header lacks it.
struct ImageProperties {
    std::optional<int64_t> pixelWidth;  // as stored, before orientation
    std::optional<int64_t> pixelHeight;
    std::optional<int64_t> orientation;  // EXIF orientation, 1 to 8
};

// A rectangle of whole pixels, origin top-left.
struct PixelRect {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
};

// A decoded picture held in memory, upright. Copies share the pixels (they are never changed).
class Picture {
  public:
    struct Impl;
    explicit Picture(std::shared_ptr<Impl> impl);

    // A picture of 8-bit grey pixels (rows packed, top first), taken over without a copy, drawn at
    // `resolution` pixels per inch (0: unknown). Nothing when the sizes do not match the pixels.
    static std::optional<Picture> fromGrey(std::vector<uint8_t> pixels, int64_t width,
                                           int64_t height, double resolution);

    int64_t width() const;
    int64_t height() const;

    // Pixels per inch of a picture drawn at a known resolution (a rendered page), carried over to
    // its crops and, scaled, to its redrawn copies; 0 for decoded pictures, whose stated resolution
    // says nothing reliable about the size of their text.
    double resolution() const;

    // The pixels as decoded (any depth and band count), or nothing when they are not 8 bits a
    // component in 1, 3 or 4 bands.
    std::optional<PixelBytes> pixelBytes() const;

    // The picture as a recogniser reads it: drawn on white, 8 bits a component, grey when every
    // pixel is grey, else red, green, blue. Made once, on first use; empty (no data) on failure.
    const Raster& recognizerPixels() const;

    // The pixels of `region` (inside the picture) drawn on white and turned to grey, the mean of
    // red, green and blue, written `stride` bytes a row into `out`. False when they cannot be made
    // (out is then left as it was).
    bool renderGrey(const PixelRect& region, uint8_t* out, size_t stride) const;

    // The pixels inside `rect` (which must lie inside the picture), or nothing.
    std::optional<Picture> cropped(const PixelRect& rect) const;

    // The whole picture drawn scaled to exactly width by height pixels with high-quality
    // interpolation into an opaque white bitmap (grey pictures stay grey), or nothing.
    std::optional<Picture> drawnOnWhite(int64_t width, int64_t height) const;

  private:
    std::shared_ptr<Impl> impl_;
};

// An opened picture file. Reading the header never decodes pixels.
class ImageSource {
  public:
    struct Impl;
    // Nothing when the file cannot be opened or is in no format the decoder knows.
    static std::optional<ImageSource> open(const std::string& path);

    // Number of images in the file: the pages of a multi-page TIFF, the frames of an animation, 1
    // for a still picture.
    int64_t count() const;
    // The format's uniform type identifier ("public.png", "public.jpeg", "public.tiff", ...).
    std::string type() const;
    // The image a viewer shows first.
    int64_t primaryIndex() const;
    // The header facts of image `index`.
    ImageProperties properties(int64_t index) const;
    // Image `index` decoded at once, upright (orientation applied), its longer side at most
    // `maxPixelSize` when given, never enlarged; nothing when it cannot be decoded.
    std::optional<Picture> thumbnail(int64_t index, std::optional<int64_t> maxPixelSize) const;

  private:
    explicit ImageSource(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace tw::platform
