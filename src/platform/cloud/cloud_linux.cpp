/*
 * Answers that no item is cloud-only, whatever its path.
 */
#include "platform/cloud/cloud.h"

namespace tw::platform {

bool isCloudOnly(const std::string&, bool) {
    return false;
}

}  // namespace tw::platform
