// The image-save request: any text as a request document, and the properties made from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/request.h"
#include "images/image_save.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto document = tw::parseRequest(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!document) return 0;
    auto request = tw::readImageSaveRequest(*document);
    if (!request) return 0;
    // The request document itself stands in for an original's properties: any shape of map.
    tw::propertiesToWrite(*document, "public.jpeg", 1, 1, *request);
    return 0;
}
