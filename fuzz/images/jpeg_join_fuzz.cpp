// Joining two JPEG halves at a restart marker: any bytes as the two files (split where the first
// two bytes say), with the interval count and height from the next ones.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/imagecodec/jpeg_join.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    size_t split = size_t(data[0]) << 8 | data[1];
    int intervals = data[2];
    int height = int(data[3]) << 8 | data[4];
    std::string_view rest(reinterpret_cast<const char*>(data + 5), size - 5);
    split = split % (rest.size() + 1);
    auto joined =
        tw::platform::joinedJpeg(rest.substr(0, split), rest.substr(split), intervals, height);
    if (joined && joined->size() < 4) __builtin_trap();  // a joined file has at least its markers
    return 0;
}
