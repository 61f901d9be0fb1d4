// Linux desktops keep no list of label colours of their own: these are the eight colours the label
// numbers of the Finder information have always stood for.
#include "platform/labels/labels.h"

namespace tw::platform {

std::vector<std::string> fileLabels() {
    return {"None", "Gray", "Green", "Purple", "Blue", "Yellow", "Red", "Orange"};
}

}  // namespace tw::platform
