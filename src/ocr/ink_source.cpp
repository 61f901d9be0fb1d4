#include "ocr/ink_source.h"

namespace tw {

std::optional<PixelBytes> RasterInkSource::pixelBytes() const {
    auto samples = raster_.samples();
    if (!samples) return std::nullopt;
    PixelBytes bytes;
    bytes.data = samples->data;
    bytes.size = samples->size;
    bytes.bitsPerComponent = 8;
    bytes.bitsPerPixel = samples->bands * 8;
    bytes.bytesPerRow = samples->bytesPerRow;
    // Four bands are red, green, blue and alpha in memory order, whatever the machine's order.
    bytes.alpha =
        samples->bands == 2 || samples->bands == 4 ? AlphaPlacement::Last : AlphaPlacement::None;
    bytes.order = ByteOrder::Default;
    return bytes;
}

}  // namespace tw
