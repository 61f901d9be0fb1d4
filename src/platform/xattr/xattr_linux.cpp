// Extended attributes on Linux: the user namespace, with the l* calls when links are not followed.
#include "platform/xattr/xattr.h"

#include <sys/xattr.h>

#include <cerrno>
#include <string>

namespace tw::platform {
namespace {

// Maps attribute names into the user namespace by prefixing them, then passes each request to the
// matching system call, whose result and errno reach the caller unchanged. The no-follow option
// selects the variant that acts on a link itself.
constexpr const char* USER_NAMESPACE = "user.";

std::string linuxName(const char* name) {
    return std::string(USER_NAMESPACE) + name;
}

// Sets errno itself, so callers need only return -1.
bool positionRefused(uint32_t position) {
    if (position == 0) return false;
    errno = EINVAL;
    return true;
}

}  // namespace

ssize_t getxattr(const char* path, const char* name, void* value, size_t size, uint32_t position,
                 int options) {
    if (positionRefused(position)) return -1;
    std::string full = linuxName(name);
    // A size of 0 makes the system call report the value's length without writing anything.
    if (value == nullptr) size = 0;
    if (options & XATTR_NOFOLLOW) return ::lgetxattr(path, full.c_str(), value, size);
    return ::getxattr(path, full.c_str(), value, size);
}

int setxattr(const char* path, const char* name, const void* value, size_t size, uint32_t position,
             int options) {
    if (positionRefused(position)) return -1;
    std::string full = linuxName(name);
    // Flags of 0 create the attribute or replace an existing one.
    if (options & XATTR_NOFOLLOW) return ::lsetxattr(path, full.c_str(), value, size, 0);
    return ::setxattr(path, full.c_str(), value, size, 0);
}

int removexattr(const char* path, const char* name, int options) {
    std::string full = linuxName(name);
    if (options & XATTR_NOFOLLOW) return ::lremovexattr(path, full.c_str());
    return ::removexattr(path, full.c_str());
}

}  // namespace tw::platform
