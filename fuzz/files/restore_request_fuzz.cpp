// The restore command's request document: whatever it accepts names paths without NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/bytes_text.h"
#include "core/request.h"
#include "files/trash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto document = tw::parseRequest({reinterpret_cast<const char*>(data), size});
    if (!document) return 0;
    auto items = tw::parseRestoreRequest(*document);
    if (!items) return 0;
    for (const auto& item : *items) {
        if (tw::holdsNul(item.from) || tw::holdsNul(item.to)) __builtin_trap();
    }
    return 0;
}
