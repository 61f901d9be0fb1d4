// Apart from the loader, so that executables that only need the folder do not link the loader.
#include <unistd.h>

#include <climits>

#include "platform/loadable/loadable.h"

namespace tw::platform {

std::optional<std::string> executableFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::nullopt;
    std::string exe(path, static_cast<size_t>(n));
    auto slash = exe.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return exe.substr(0, slash);
}

}  // namespace tw::platform
