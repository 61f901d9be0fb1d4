// Request documents and request lines: parsing, lenient field access and writing the value back.
// Whatever a request holds, a reply that writes it back reads back as the very same value: names
// with any bytes survive the trip both ways.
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
    tw::stringArray(tw::member(*value, "paths"));
    std::string written = tw::replyText(*value);
    if (written.find('\n') != std::string::npos) __builtin_trap();
    auto back = tw::parseRequest(written);
    if (!back) __builtin_trap();
    // Numbers may change form (a huge integer read as a double is written as one): compare the
    // writing of both, which holds every string byte for byte.
    if (tw::replyText(*back) != written) __builtin_trap();
    return 0;
}
