#include "desktop/app_name.h"

namespace tw {

std::string appName(const platform::Application& application) {
    std::string name = application.displayName;
    if (name.ends_with(".app")) name.resize(name.size() - 4);
    return name;
}

}  // namespace tw
