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

// The JPEG file open at `fd` (read with pread, from its start) decoded and turned upright by the
// EXIF `orientation` (1-8). Only baseline grey or YCbCr files are taken; anything else, any damage
// or warning from the decoder, and a decoded size over `maxBytes` give nullopt, and the caller
// decodes the file the general way (which tells damage from a picture it merely does not take
// here).
std::optional<UprightPixels> decodeJpegUpright(int fd, int orientation, uint64_t maxBytes);

}  // namespace tw::platform
