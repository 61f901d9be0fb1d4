// A sideways-stored JPEG decoded straight into its upright place, on two threads. Turning a picture
// upright needs every row decoded before the first upright row can be encoded, so the decoding
// cannot overlap the encoding as it does for an upright picture; splitting it in two bands is what
// keeps a camera photograph's save close to the time of a plain re-encode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace tw::platform {

// Decoded pixels, rows top to bottom, samples interleaved (grey, or red, green and blue).
struct UprightPixels {
    std::unique_ptr<uint8_t[]> data;
    int width = 0;
    int height = 0;
    int bands = 0;
};

struct UprightDecoding {
    std::optional<UprightPixels> pixels;
    // The coded pixels end early or are corrupt (a file cut short or closed early, a size larger
    // than its data, a bad code, restart markers out of order): any decoder would make part of the
    // picture up, grey or out of place.
    bool damaged = false;
};

// The JPEG file open at `fd` (read with pread, from its start) decoded and turned upright by the
// EXIF `orientation` (1-8). Only baseline grey or YCbCr files are taken. Without pixels, either
// `damaged`, or the file is one for the caller to decode the general way: not taken here, any
// other warning from the decoder, a file changed while it is read, a decoded size over `maxBytes`.
UprightDecoding decodeJpegUpright(int fd, int orientation, uint64_t maxBytes);

}  // namespace tw::platform
