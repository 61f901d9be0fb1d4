// The stated size and EXIF orientation of the most common picture formats (JPEG, PNG, GIF), read
// from the few bytes that hold them, without any decoder library. Loading libvips and the two
// hundred libraries it brings costs several times more than reading a header, so the picture
// decoder is opened only for the formats this reader leaves out. Implemented in
// imageheader_linux.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/picture/picture.h"

namespace tw::platform {

// Reads up to `size` bytes at `offset` of a file; fewer (or none) past its end.
using ByteSource = std::function<std::string(uint64_t offset, size_t size)>;

// The header of a JPEG, PNG or GIF picture read through `source`: its pixel size as stored and its
// EXIF orientation (1 to 8) when it states one. Nothing for any other format, and for a file of
// these formats whose header is damaged (the decoder may still know better).
std::optional<ImageProperties> readImageHeader(const ByteSource& source);

// The same for the regular file at `path` (never a pipe or device).
std::optional<ImageProperties> readImageHeaderOfFile(const std::string& path);

// The EXIF orientation stated in a TIFF-structured EXIF block (from its byte order mark on), or
// nothing.
std::optional<int64_t> exifOrientation(std::string_view tiff);

}  // namespace tw::platform
