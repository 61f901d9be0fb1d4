// Extended attributes of one file system item, addressed by the names the file manager uses
// ("com.apple.FinderInfo", ...). On Linux they live in the user namespace as "user." + the name, so
// that other tools (getfattr, file managers that know the convention) see the same values.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tw::platform {

// Work on the item itself, never on the target of a symbolic link.
constexpr int XATTR_NOFOLLOW = 1;

// The value's size when `value` is null (or `size` is 0), else the bytes read into `value`.
// -1 with errno: ENODATA for a missing attribute, ERANGE when `size` is too small, ENOTSUP where
// the file system keeps no attributes, EPERM/EACCES, ENOENT... `position` must be 0 (EINVAL).
ssize_t getxattr(const char* path, const char* name, void* value, size_t size, uint32_t position,
                 int options);

// 0, or -1 with errno (EPERM for a symbolic link's own attributes on Linux, ENOSPC/E2BIG when the
// value does not fit, ENOTSUP, EROFS, EACCES...).
int setxattr(const char* path, const char* name, const void* value, size_t size, uint32_t position,
             int options);

// 0, or -1 with errno (ENODATA when there was no such attribute).
int removexattr(const char* path, const char* name, int options);

}  // namespace tw::platform
