/*
 * Derives an application's name from its display name, falling back to the last part of its path,
 * and strips the bundle suffix from either one.
 */
#include "desktop/app_name.h"

namespace tw {

namespace {

constexpr std::string_view BUNDLE_SUFFIX = ".app";

std::string withoutBundleSuffix(std::string name) {
    if (name.ends_with(BUNDLE_SUFFIX)) name.resize(name.size() - BUNDLE_SUFFIX.size());
    return name;
}

std::string fileName(const std::string& path) {
    std::string trimmed = path;
    // Keeps at least one character, so "/opt/Foo.app/" yields "Foo.app" while "/" stays "/".
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    size_t slash = trimmed.find_last_of('/');
    return slash == std::string::npos || trimmed.size() == 1 ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

std::string appName(const std::string& appPath) {
    auto displayName = platform::applicationDisplayName(appPath);
    return withoutBundleSuffix(displayName ? *displayName : fileName(appPath));
}

std::string appName(const platform::Application& application) {
    // An empty display name goes through the path form, which asks the platform again.
    if (application.displayName.empty()) return appName(application.path);
    return withoutBundleSuffix(application.displayName);
}

}  // namespace tw
