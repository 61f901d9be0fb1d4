// Code words for system error numbers, as replies carry them.
#pragma once

#include <string>

namespace tw {

// EPERM and EACCES "denied", ENOENT "missing", EROFS "read-only", ENOTSUP "unsupported"; any other
// number the system's message text for it.
std::string errnoText(int error);

}  // namespace tw
