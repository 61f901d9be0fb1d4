/*
 * The status call only tests that the item can be reached: a dangling link gives no value when
 * followed, 0 when not.
 */
#include "platform/dataless/dataless.h"

#include <sys/stat.h>

namespace tw::platform {

std::optional<uint32_t> statusFlags(const std::string& path, bool followLinks) {
    struct stat st;
    int rc = followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    if (rc != 0) return std::nullopt;
    return 0;
}

}  // namespace tw::platform
