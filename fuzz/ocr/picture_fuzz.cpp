// The picture path of text recognition on arbitrary bytes: header reading, decoding at a bounded
// size, the conversions a reading makes (recogniser pixels, grey rendering, crop, redraw) and the
// ink measure of the decoded picture.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "ocr/ink_map.h"
#include "ocr/picture_ink.h"
#include "platform/picture/picture.h"

namespace {

// Pictures the fuzzer states as larger than this are not decoded: the command refuses the
// largest ones before decoding, and decoding the others only costs time here.
constexpr int64_t FUZZ_MAX_PIXELS = 4000000;
constexpr int64_t FUZZ_THUMBNAIL_SIDE = 256;

void exercise(const tw::platform::Picture& picture) {
    const auto& raster = picture.recognizerPixels();
    if (raster.data && (raster.width != picture.width() || raster.height != picture.height())) {
        abort();
    }
    std::vector<uint8_t> grey(size_t(picture.width()) * 2);
    picture.renderGrey({0, 0, picture.width(), std::min<int64_t>(2, picture.height())}, grey.data(),
                       size_t(picture.width()));
    if (auto bytes = picture.pixelBytes()) {
        if (bytes->size < size_t(bytes->bytesPerRow) * size_t(picture.height())) abort();
    }
    tw::PictureInk ink(picture);
    tw::InkMap map(ink);
    if (map.totalInk() > picture.width() * picture.height()) abort();
    tw::unexplainedInk(ink, {1, 1, double(picture.width()), 40}, tw::Json::array());
    if (auto crop =
            picture.cropped({0, 0, (picture.width() + 1) / 2, (picture.height() + 1) / 2})) {
        auto drawn = crop->drawnOnWhite(37, 23);
        if (drawn && (drawn->width() != 37 || drawn->height() != 23)) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = tw::fuzz::writeInput("/tmp/fuzz-ocr-picture-XXXXXX", data, size);
    auto source = tw::platform::ImageSource::open(path);
    if (!source) return 0;
    int64_t count = source->count();
    (void)source->type();
    int64_t index = count > 1 ? count - 1 : source->primaryIndex();
    auto properties = source->properties(index);
    int64_t w = properties.pixelWidth.value_or(0), h = properties.pixelHeight.value_or(0);
    if (w <= 0 || h <= 0 || w * h > FUZZ_MAX_PIXELS) return 0;
    if (auto picture = source->thumbnail(index, FUZZ_THUMBNAIL_SIDE)) exercise(*picture);
    return 0;
}
