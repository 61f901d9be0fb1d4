// Grey rendering of decoded pictures for the ink measure: a picture held in memory by the picture
// service, read either as its own 8-bit samples or rendered to 8-bit grey, region by region.
// Implemented over libvips in greyraster_linux.cpp; this header names no libvips type beyond the
// opaque image handle through which another layer hands over a picture it decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct _VipsImage;

namespace tw::platform {

// The kinds of samples a picture may be given in (see GreyRaster::fromSamples).
enum class SampleType { UChar, UShort, Float };
// What the bands of a picture mean. Grey and Rgb may carry one more band, alpha, last.
enum class Colours { Grey, Rgb, Cmyk };

// A picture's 8-bit samples as stored in memory: `bands` bytes a pixel (1 grey, 2 grey and alpha,
// 3 red green blue, 4 red green blue alpha, in that order), rows `bytesPerRow` apart.
struct RasterSamples {
    const uint8_t* data = nullptr;
    size_t size = 0;
    int64_t bands = 0;
    int64_t bytesPerRow = 0;
};

class GreyRaster {
  public:
    // Decodes a picture file (its first image) fully into memory. Nothing when it cannot be read
    // or when its header states more than maxPixels pixels (checked before decoding).
    static std::optional<GreyRaster> load(const std::string& path, int64_t maxPixels = INT64_MAX);
    // Takes a picture that another layer decoded with the picture service; it is kept in memory
    // (copied there once when it was not) and shared, not copied, when it already is. Nothing for a
    // null image or when it cannot be made.
    static std::optional<GreyRaster> share(_VipsImage* image);
    // A picture copied from interleaved samples (`bands` per pixel, rows packed). Nothing when the
    // size of `data` does not match or the bands do not fit the colours.
    static std::optional<GreyRaster> fromSamples(const void* data, size_t size, int64_t width,
                                                 int64_t height, int64_t bands, SampleType type,
                                                 Colours colours);

    int64_t width() const;
    int64_t height() const;
    // The picture's own samples when they are 8-bit grey or RGB, with or without alpha; nothing
    // for other sample types and colour spaces (16-bit, floating point, CMYK, ...).
    std::optional<RasterSamples> samples() const;
    // Renders the region (picture pixels, origin top-left) as 8-bit grey, `width` bytes a row, into
    // `out`: colours converted to 8-bit RGB, alpha composited over white, then the mean of red,
    // green and blue (integer division), so that 8-bit pictures give the grey of their own samples.
    // False when the region is empty, leaves the picture, or cannot be rendered.
    bool renderGrey(int64_t left, int64_t top, int64_t width, int64_t height, uint8_t* out) const;

  private:
    struct Image;
    explicit GreyRaster(std::shared_ptr<Image> image) : image_(std::move(image)) {}
    std::shared_ptr<Image> image_;
};

}  // namespace tw::platform
