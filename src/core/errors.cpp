/*
 * Maps an errno value to the word a reply carries; several numbers may share one word, so the
 * mapping cannot be reversed.
 */
#include "core/errors.h"

#include <cerrno>
#include <cstring>

namespace tw {

std::string errnoText(int error) {
    switch (error) {
        case EPERM:
        case EACCES:
            return "denied";
        case ENOENT:
            return "missing";
        case EROFS:
            return "read-only";
        case ENOTSUP:
            return "unsupported";
        default:
            return std::strerror(error);
    }
}

}  // namespace tw
