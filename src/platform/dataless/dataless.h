// File status flags, the place where a file says that its contents live only in the cloud.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tw::platform {

// The status flags of the item at `path` (following a final symbolic link when `followLinks`), in
// the bit layout of SF_DATALESS_FLAG; no value when the status call fails.
// Linux keeps no such flags in a file's status: every item that exists reports 0 (not dataless).
std::optional<uint32_t> statusFlags(const std::string& path, bool followLinks);

}  // namespace tw::platform
