// The ink measure's view of a picture decoded by the picture layer: its own bytes where it keeps
// 8-bit samples, grey renderings otherwise.
#pragma once

#include "ocr/ink_map.h"
#include "platform/picture/picture.h"

namespace tw {

class PictureInk : public InkSource {
  public:
    explicit PictureInk(const platform::Picture& picture) : picture_(picture) {}
    int64_t width() const override { return picture_.width(); }
    int64_t height() const override { return picture_.height(); }
    std::optional<PixelBytes> pixelBytes() const override { return picture_.pixelBytes(); }
    bool renderGrey(int64_t left, int64_t top, int64_t width, int64_t height,
                    uint8_t* out) const override {
        return picture_.renderGrey(platform::PixelRect{left, top, width, height}, out,
                                   size_t(width));
    }

  private:
    const platform::Picture& picture_;
};

}  // namespace tw
