// Cloud-only files: items whose contents live elsewhere (in the cloud) until they are downloaded.
#pragma once

#include <string>

namespace tw::platform {

// True when the item at `path` (following a final symbolic link when `followLinks`) is cloud-only.
// An item that cannot be looked up is not cloud-only.
// Linux has no cloud-only files of its own yet: every item answers false.
bool isCloudOnly(const std::string& path, bool followLinks);

}  // namespace tw::platform
