// Decoding a picture file of any bytes for the ink measure, then counting its ink.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ocr/ink_map.h"
#include "ocr/ink_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/grey-raster-fuzz-" + std::to_string(getpid());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    // Only small pictures: the fuzzer looks for faults in reading, not for slow large decodes.
    auto raster = tw::platform::GreyRaster::load(path, 4'000'000);
    std::remove(path.c_str());
    if (!raster) return 0;
    tw::RasterInkSource source(*raster);
    tw::InkMap map(source);
    if (map.totalInk() > raster->width() * raster->height()) __builtin_trap();
    tw::unexplainedInk(source, {1, 1, double(raster->width()), 40}, tw::Json::array());
    return 0;
}
