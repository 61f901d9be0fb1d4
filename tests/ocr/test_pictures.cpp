#include "test_pictures.h"

#include <gtest/gtest.h>
#include <vips/vips8>

namespace tw::test {

using vips::VImage;

namespace {

void startVips() {
    static const bool started = VIPS_INIT("tamberwick-tests") == 0;
    ASSERT_TRUE(started);
}

}  // namespace

void writeTextPicture(const std::string& path, int64_t width, int64_t height,
                      const std::vector<PrintedLine>& lines, int textPixels) {
    startVips();
    VImage canvas = VImage::black(int(width), int(height));
    std::string font = "DejaVu Sans " + std::to_string(textPixels) + "px";
    for (const auto& line : lines) {
        // A mask: 255 where the text has ink.
        VImage mask = VImage::text(line.text.c_str(), VImage::option()->set("font", font.c_str()));
        canvas = canvas.insert(mask, int(line.x), int(line.y));
    }
    canvas = canvas.invert().cast(VIPS_FORMAT_UCHAR);
    canvas.write_to_file(path.c_str());
}

void writeFlatPicture(const std::string& path, int64_t width, int64_t height, int grey) {
    startVips();
    (VImage::black(int(width), int(height)) + grey).cast(VIPS_FORMAT_UCHAR).write_to_file(path.c_str());
}

platform::Picture openPicture(const std::string& path) {
    auto source = platform::ImageSource::open(path);
    if (!source) throw std::runtime_error("cannot open " + path);
    auto picture = source->thumbnail(0, std::nullopt);
    if (!picture) throw std::runtime_error("cannot decode " + path);
    return *picture;
}

platform::Picture whitePicture(const std::string& folder, int64_t width, int64_t height) {
    std::string path = folder + "/white-" + std::to_string(width) + "x" + std::to_string(height) +
                       ".png";
    writeFlatPicture(path, width, height);
    return openPicture(path);
}

}  // namespace tw::test
