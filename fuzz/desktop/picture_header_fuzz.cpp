// The JPEG, PNG and GIF header reader of file-info, on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/imageheader/imageheader.h"

// Runs the header reader over the input held in memory and traps on a non-positive size or an
// orientation outside 1 to 8.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // substr throws once offset exceeds the size, so such a read gets an empty string; a count
    // running past the end is cut short.
    auto header = tw::platform::readImageHeader([&](uint64_t offset, size_t count) {
        return offset >= bytes.size() ? std::string() : bytes.substr(offset, count);
    });
    if (header && (*header->pixelWidth <= 0 || *header->pixelHeight <= 0)) __builtin_trap();
    if (header && header->orientation && (*header->orientation < 1 || *header->orientation > 8)) {
        __builtin_trap();
    }
    return 0;
}
