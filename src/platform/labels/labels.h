// The names of the file label colours, as the desktop shows them.
#pragma once

#include <string>
#include <vector>

namespace tw::platform {

// The names of the colour labels 0 to 7, in order (label 0 is "no label").
std::vector<std::string> fileLabels();

}  // namespace tw::platform
