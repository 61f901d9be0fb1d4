// How every command names an application.
#pragma once

#include <string>

#include "platform/apps/apps.h"

namespace tw {

// The application's display name with a trailing ".app" (exact case) removed.
std::string appName(const platform::Application& application);

}  // namespace tw
