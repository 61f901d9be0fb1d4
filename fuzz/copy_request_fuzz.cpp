// The copy command's request line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/copy.h"

// Parses the raw input as a request and traps when an accepted one has delayUs above 1'000'000.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto request = tw::parseCopyRequest({reinterpret_cast<const char*>(data), size});
    if (request && request->delayUs > 1'000'000) __builtin_trap();
    return 0;
}
