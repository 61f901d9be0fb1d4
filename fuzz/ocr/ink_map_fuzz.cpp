// The ink measure over pixel blocks of any stated layout, and unexplained ink with line records of
// any shape. Input: 12 layout bytes, then the region and pixel bytes, then JSON text after a
// newline ("\n") for the line records.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ocr/ink_map.h"

namespace {

// Serves the stated layout over the fuzzer's bytes; renders the block's bytes as grey when asked.
class FuzzSource : public tw::InkSource {
  public:
    FuzzSource(int64_t w, int64_t h, tw::PixelBytes bytes, bool keepsBytes)
        : w_(w), h_(h), bytes_(bytes), keepsBytes_(keepsBytes) {}
    int64_t width() const override { return w_; }
    int64_t height() const override { return h_; }
    std::optional<tw::PixelBytes> pixelBytes() const override {
        if (!keepsBytes_) return std::nullopt;
        return bytes_;
    }
    bool renderGrey(int64_t left, int64_t top, int64_t width, int64_t height,
                    uint8_t* out) const override {
        if (left < 0 || top < 0 || width <= 0 || height <= 0) __builtin_trap();
        if (left + width > w_ || top + height > h_) __builtin_trap();
        if (bytes_.size == 0) return false;
        for (int64_t i = 0; i < width * height; ++i) {
            out[i] = bytes_.data[size_t(i + left + top) % bytes_.size];
        }
        return true;
    }

  private:
    int64_t w_, h_;
    tw::PixelBytes bytes_;
    bool keepsBytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12) return 0;
    const uint8_t* head = data;
    int64_t w = 1 + head[0] % 96;
    int64_t h = 1 + head[1] % 96;
    const int64_t bitsPerPixel[] = {8, 24, 32, 16, 1};
    tw::PixelBytes bytes;
    bytes.bitsPerComponent = head[2] % 5 == 0 ? 16 : 8;
    bytes.bitsPerPixel = bitsPerPixel[head[3] % 5];
    bytes.bytesPerRow = int64_t(w * bytes.bitsPerPixel / 8) + int8_t(head[4]);
    bytes.alpha = tw::AlphaPlacement(head[5] % 3);
    bytes.order = tw::ByteOrder(head[6] % 3);
    tw::OcrRect rect{double(int8_t(head[7])) * 1.5, double(int8_t(head[8])) * 1.5,
                     double(head[9]) / 2, double(head[10]) / 2};
    bool keepsBytes = head[11] % 2;

    const uint8_t* rest = data + 12;
    size_t restSize = size - 12;
    const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(rest, '\n', restSize));
    size_t pixelSize = newline ? size_t(newline - rest) : restSize;
    bytes.data = rest;
    bytes.size = pixelSize;

    FuzzSource source(w, h, bytes, keepsBytes);
    tw::InkMap map(source);
    if (map.cols != (w + 15) / 16 || map.rows != (h + 15) / 16) __builtin_trap();
    int64_t total = map.totalInk();
    if (total > (w - 1) * (h - 1) || map.ink(rect) > total) __builtin_trap();

    tw::Json lines = tw::Json::array();
    if (newline) {
        lines = tw::Json::parse(newline + 1, rest + restSize, nullptr, false);
    }
    tw::unexplainedInk(source, rect, lines);
    return 0;
}
