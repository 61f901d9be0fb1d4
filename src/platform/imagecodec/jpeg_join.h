// Two halves of a picture encoded as JPEG at the same time and joined into one file. Each row of
// MCUs of both halves ends at a restart marker, after which the entropy coder starts afresh, so
// the bottom half's coded rows can follow the top half's as they are, once their markers are
// numbered on. Encoding is the larger half of a save's work and libjpeg does it on one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

// `top` and `bottom`: baseline JPEG files of the same width, written with the same tables and a
// restart interval of one row of MCUs; `top` holds `topIntervals` rows of MCUs exactly. The joined
// file is `height` rows high. nullopt when the two do not fit together that way.
std::optional<std::string> joinedJpeg(std::string_view top, std::string_view bottom,
                                      int topIntervals, int height);

}  // namespace tw::platform
