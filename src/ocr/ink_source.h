// The ink measure's view of a picture decoded by the picture service.
#pragma once

#include "ocr/ink_map.h"
#include "platform/greyraster/greyraster.h"

namespace tw {

// Reads a decoded picture for InkMap and unexplainedInk: its own bytes where it keeps 8-bit grey or
// RGB samples (red, green, blue, alpha in that order in memory), grey renderings otherwise.
class RasterInkSource : public InkSource {
  public:
    explicit RasterInkSource(platform::GreyRaster raster) : raster_(std::move(raster)) {}

    int64_t width() const override { return raster_.width(); }
    int64_t height() const override { return raster_.height(); }
    std::optional<PixelBytes> pixelBytes() const override;
    bool renderGrey(int64_t left, int64_t top, int64_t width, int64_t height,
                    uint8_t* out) const override {
        return raster_.renderGrey(left, top, width, height, out);
    }

  private:
    platform::GreyRaster raster_;
};

}  // namespace tw
