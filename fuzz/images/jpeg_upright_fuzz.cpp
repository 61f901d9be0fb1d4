// The two-thread JPEG decoder that turns sideways pictures upright: any bytes as the file, the
// first byte choosing the orientation. It must refuse or decode, never read or write out of bounds.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "../ocr/fuzz_input.h"
#include "platform/imagecodec/jpeg_upright.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int orientation = data[0] % 9;  // 0 is out of range, refused
    const std::string& path =
        tw::fuzz::writeInput("/tmp/fuzz-jpeg-upright-XXXXXX", data + 1, size - 1);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    // A small limit keeps the fuzzer from decoding huge declared sizes.
    auto pixels = tw::platform::decodeJpegUpright(fd, orientation, 4u << 20).pixels;
    if (pixels) {
        volatile uint8_t sink =
            pixels
                ->data[size_t(pixels->width) * size_t(pixels->height) * size_t(pixels->bands) - 1];
        (void)sink;
    }
    close(fd);
    return 0;
}
