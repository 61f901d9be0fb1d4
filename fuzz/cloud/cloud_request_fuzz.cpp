// The cloud command's request lines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/cloud.h"
#include "core/bytes_text.h"

// Hands the raw input to the request parser and traps if an accepted request's path holds a NUL
// byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto request = tw::parseCloudRequest({reinterpret_cast<const char*>(data), size});
    if (request && tw::holdsNul(request->path)) __builtin_trap();
    return 0;
}
