// The image-info command: whether a picture carries private metadata (location, details).
#pragma once

#include "core/state.h"

namespace tw {

// Reads the request document on standard input ({"path": ...}), replies with one line.
void imageInfo(const Args& input);

}  // namespace tw
