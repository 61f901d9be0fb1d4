// The newest release of an AppStream metainfo document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/apps/metainfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto version = tw::platform::latestReleaseIn({reinterpret_cast<const char*>(data), size});
    if (version && version->empty()) __builtin_trap();
    return 0;
}
