// The tag service's request line (parsed only: answering would change files on this machine).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto request = tw::parseTagRequest({reinterpret_cast<const char*>(data), size});
    if (request && request->op != "read" && !request->paths.empty() &&
        request->paths.size() > size) {
        __builtin_trap();
    }
    return 0;
}
