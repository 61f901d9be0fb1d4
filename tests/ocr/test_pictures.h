// Pictures made at test time for the text-recognition tests: printed lines of known text on white,
// blank pictures in various pixel formats, and pictures opened the way the commands open them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <vips/vips8>

#include "core/reply.h"
#include "platform/picture/picture.h"

namespace tw::test {

struct PrintedLine {
    std::string text;
    int64_t x = 0;  // top-left corner of the line's ink box, picture pixels
    int64_t y = 0;
};

// A white `width` by `height` grey picture with each line printed in black, DejaVu Sans at
// `textPixels` pixels per em.
vips::VImage textImage(int64_t width, int64_t height, const std::vector<PrintedLine>& lines,
                       int textPixels);

// Writes a white `width` by `height` picture with each line printed in black, DejaVu Sans at
// `textPixels` pixels per em, to `path` (format from the suffix).
void writeTextPicture(const std::string& path, int64_t width, int64_t height,
                      const std::vector<PrintedLine>& lines, int textPixels);

// Writes a picture of one flat grey level.
void writeFlatPicture(const std::string& path, int64_t width, int64_t height, int grey = 255);

// The bytes of a PNG file whose header states `width` by `height` 8-bit grey pixels but whose data
// holds only a few bytes.
std::string pngHeaderOnly(uint32_t width, uint32_t height);

// The "text" of each line record, one a line; and a list of lines written the same way.
std::string joinedText(const Json& lines);
std::string joinedText(const std::vector<std::string>& lines);

// Decodes a picture file at full size through the picture layer; fails the test when it cannot.
platform::Picture openPicture(const std::string& path);

// A flat white picture of that size, decoded.
platform::Picture whitePicture(const std::string& folder, int64_t width, int64_t height);

}  // namespace tw::test
