// Request documents and request lines: parsing, lenient field access and writing the value back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/reply.h"
#include "core/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = tw::parseRequest(text);
    if (!value) return 0;
    tw::stringField(*value, "items");
    tw::intField(*value, "delayMs");
    tw::boolField(*value, "clone");
    tw::numberField(*value, "x");
    tw::replyText(*value);
    return 0;
}
