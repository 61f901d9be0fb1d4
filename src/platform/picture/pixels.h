// How decoded pixels lie in memory, as the picture layer hands them out. Header only: readers of
// pixel bytes (the ink measure, the recogniser) take these without linking the decoder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tw::platform {

// Where a picture with four bytes a pixel keeps its alpha (or unused) byte. First stands for alpha
// first, premultiplied first and skipped first alike.
enum class AlphaPlacement { None, First, Last };
// How the bytes of one pixel are ordered in memory. Little32 swaps the four bytes of a pixel
// (alpha-first ARGB is stored as B, G, R, A); every other order keeps them as named.
enum class ByteOrder { Default, Big32, Little32 };

// A picture's own pixel bytes, as it stores them. The figures are as stated by whoever made the
// block: readers check them against `size` before reading.
struct PixelBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;  // bytes readable from data
    int64_t bitsPerComponent = 8;
    int64_t bitsPerPixel = 8;
    int64_t bytesPerRow = 0;
    AlphaPlacement alpha = AlphaPlacement::None;
    ByteOrder order = ByteOrder::Default;
};

// 8-bit pixels, one byte a pixel (grey) or three (red, green, blue), rows `stride` bytes apart.
struct Raster {
    const uint8_t* data = nullptr;
    int64_t width = 0;
    int64_t height = 0;
    int bytesPerPixel = 1;
    size_t stride = 0;
    // Names these pixels for readers that remember what they read: no other raster of the process
    // ever carries the same number. 0: unnamed, never remembered.
    uint64_t identity = 0;
};

// A raster identity not handed out before.
inline uint64_t newRasterIdentity() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

}  // namespace tw::platform
