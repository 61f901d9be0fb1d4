// How every command names an application.
#pragma once

#include <string>

#include "platform/apps/apps.h"

namespace tw {

// The application's display name with a trailing ".app" (exact case) removed. For a file that
// cannot be read as an application, its file name stands for the display name.
std::string appName(const std::string& appPath);

// The same, from an application already looked up (no second reading of its entry).
std::string appName(const platform::Application& application);

}  // namespace tw
