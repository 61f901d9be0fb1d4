#include "test_pictures.h"

#include <gtest/gtest.h>
#include <vips/vips8>

// Text is drawn through pango, whose font configuration keeps its caches for the life of the
// process on purpose, and the HEIC encoder keeps its own tables until exit; the leak checker of the
// sanitizer build would report them at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libx265.so\n";
}

namespace tw::test {

using vips::VImage;

namespace {

void startVips() {
    static const bool started = VIPS_INIT("tamberwick-tests") == 0;
    ASSERT_TRUE(started);
}

}  // namespace

vips::VImage textImage(int64_t width, int64_t height, const std::vector<PrintedLine>& lines,
                       int textPixels) {
    startVips();
    VImage canvas = VImage::black(int(width), int(height));
    std::string font = "DejaVu Sans " + std::to_string(textPixels) + "px";
    for (const auto& line : lines) {
        // A mask: 255 where the text has ink.
        VImage mask = VImage::text(line.text.c_str(), VImage::option()->set("font", font.c_str()));
        canvas = canvas.insert(mask, int(line.x), int(line.y));
    }
    return canvas.invert().cast(VIPS_FORMAT_UCHAR);
}

void writeTextPicture(const std::string& path, int64_t width, int64_t height,
                      const std::vector<PrintedLine>& lines, int textPixels) {
    textImage(width, height, lines, textPixels).write_to_file(path.c_str());
}

namespace {

uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string bigEndian(uint32_t value) {
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string pngChunk(const std::string& type, const std::string& data) {
    return bigEndian(uint32_t(data.size())) + type + data + bigEndian(crc32(type + data));
}

}  // namespace

std::string pngHeaderOnly(uint32_t width, uint32_t height) {
    std::string header =
        bigEndian(width) + bigEndian(height) + std::string("\x08\x00\x00\x00\x00", 5);
    // A stored (uncompressed) zlib stream of two zero bytes: far fewer than the header promises.
    std::string data("\x78\x01\x01\x02\x00\xfd\xff\x00\x00\x00\x02\x00\x01", 13);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", data) +
           pngChunk("IEND", "");
}

void writeFlatPicture(const std::string& path, int64_t width, int64_t height, int grey) {
    startVips();
    (VImage::black(int(width), int(height)) + grey)
        .cast(VIPS_FORMAT_UCHAR)
        .write_to_file(path.c_str());
}

std::string joinedText(const Json& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line["text"].get<std::string>() + "\n";
    return text;
}

std::string joinedText(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

platform::Picture openPicture(const std::string& path) {
    auto source = platform::ImageSource::open(path);
    if (!source) throw std::runtime_error("cannot open " + path);
    auto picture = source->thumbnail(0, std::nullopt);
    if (!picture) throw std::runtime_error("cannot decode " + path);
    return *picture;
}

platform::Picture whitePicture(const std::string& folder, int64_t width, int64_t height) {
    std::string path =
        folder + "/white-" + std::to_string(width) + "x" + std::to_string(height) + ".png";
    writeFlatPicture(path, width, height);
    return openPicture(path);
}

}  // namespace tw::test
