// The last use of a file in a recently-used list.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/recent/recent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto used = tw::platform::lastUsedTimeIn({reinterpret_cast<const char*>(data), size},
                                             "file:///tmp/a.txt");
    if (used && !std::isfinite(*used)) __builtin_trap();
    return 0;
}
