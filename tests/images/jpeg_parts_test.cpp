// The two JPEG parts of the pixel codec: the two-thread decoder that turns sideways pictures
// upright, and the joining of two halves encoded at once. Both are held to libvips decoding and
// turning the same files: not one pixel may differ.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>
#include <vips/vips8>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "platform/imagecodec/jpeg_join.h"
#include "platform/imagecodec/jpeg_upright.h"
#include "support/helper_process.h"

using tw::platform::decodeJpegUpright;
using tw::platform::joinedJpeg;
using tw::platform::UprightDecoding;
using tw::platform::UprightPixels;
using vips::VImage;

namespace {

// Another program rewriting the file being decoded right after its header was read: the first
// read of `rewrittenFd` comes from it, every later one from `rewriteFd`.
std::atomic<int> rewrittenFd{-1};
std::atomic<int> rewriteFd{-1};
std::atomic<bool> headerRead{false};

}  // namespace

// Every read with pread in this program goes through here (the decoder reads its file this way).
extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    if (fd == rewrittenFd && headerRead.exchange(true)) fd = rewriteFd;
    return ssize_t(syscall(SYS_pread64, fd, buffer, size, offset));
}

namespace tw::test {
namespace {

void startVips() {
    static const bool started = VIPS_INIT("jpeg-parts-test") == 0;
    ASSERT_TRUE(started);
}

// How a test picture is encoded; colour below quality 90 has its colour at half resolution, so
// its rows of MCUs are 16 pixels high instead of 8.
struct Style {
    const char* name;
    int bands;
    int quality;
    int mcu;
};

const Style STYLES[] = {
    {"colour at half resolution", 3, 50, 16},
    {"colour at full resolution", 3, 92, 8},
    {"grey", 1, 80, 8},
};

// Noise: every pixel its own, so that a pixel in the wrong place shows. Odd sizes, so that the
// last row and column of MCUs are partial.
VImage noise(int width, int height, int bands) {
    auto band = [&] {
        return VImage::gaussnoise(width, height,
                                  VImage::option()->set("sigma", 60.0)->set("mean", 128.0));
    };
    VImage image = band();
    if (bands == 3) image = image.bandjoin(band()).bandjoin(band());
    return image.cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set(
            "interpretation", bands == 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
}

std::string jpegOf(const VImage& image, int quality, int restartInterval = 0,
                   bool progressive = false) {
    VipsBlob* blob = image.jpegsave_buffer(VImage::option()
                                               ->set("Q", quality)
                                               ->set("strip", true)
                                               ->set("restart_interval", restartInterval)
                                               ->set("interlace", progressive));
    std::string bytes(static_cast<const char*>(VIPS_AREA(blob)->data), VIPS_AREA(blob)->length);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

std::string pixelsOf(const VImage& image) {
    size_t size = 0;
    void* memory = image.write_to_memory(&size);
    std::string pixels(static_cast<const char*>(memory), size);
    g_free(memory);
    return pixels;
}

// libvips' own decoding of `jpeg`, turned upright by `orientation`; a warning from the decoder
// (a restart marker out of place, say) fails it.
VImage decodedByVips(const std::string& jpeg, int orientation = 1) {
    VImage image =
        VImage::new_from_buffer(jpeg, "", VImage::option()->set("fail_on", VIPS_FAIL_ON_WARNING));
    image = image.copy();
    image.set(VIPS_META_ORIENTATION, orientation);
    return image.autorot();
}

UprightDecoding decodedUpright(const std::string& path, int orientation,
                               uint64_t maxBytes = 1u << 30) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    auto pixels = decodeJpegUpright(fd, orientation, maxBytes);
    close(fd);
    return pixels;
}

TEST(JpegUpright, EveryOrientationGivesThePixelsOfAPlainTurn) {
    startVips();
    TempDir dir;
    for (const Style& style : STYLES) {
        std::string path = dir / "sideways.jpg";
        std::string jpeg = jpegOf(noise(203, 141, style.bands), style.quality);
        writeFile(path, jpeg);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(style.name) + ", orientation " + std::to_string(orientation));
            VImage expected = decodedByVips(jpeg, orientation);
            std::optional<UprightPixels> upright = decodedUpright(path, orientation).pixels;
            ASSERT_TRUE(upright);
            ASSERT_EQ(upright->width, expected.width());
            ASSERT_EQ(upright->height, expected.height());
            ASSERT_EQ(upright->bands, expected.bands());
            size_t size = size_t(upright->width) * size_t(upright->height) * size_t(upright->bands);
            EXPECT_TRUE(std::string(reinterpret_cast<const char*>(upright->data.get()), size) ==
                        pixelsOf(expected));
        }
    }
}

// Colour JPEGs libvips never writes, made with libjpeg: sequential (not progressive) with a scan
// per colour component, which libjpeg decodes through a buffer of all its coefficients, or with
// arithmetic coding.
enum class Coding { ScanPerComponent, Arithmetic };

std::string libjpegFile(int width, int height, Coding coding) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &memory, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_scan_info scans[3] = {};
    for (int c = 0; c < 3; ++c)
        scans[c] = {1, {c}, 0, 63, 0, 0};
    if (coding == Coding::ScanPerComponent) {
        info.scan_info = scans;
        info.num_scans = 3;
    }
    info.arith_code = coding == Coding::Arithmetic;
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (size_t x = 0; x < row.size(); ++x)
            row[x] = JSAMPLE((x * 7 + size_t(y) * 13) & 0xFF);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(memory), size);
    free(memory);
    return bytes;
}

// `jpeg` with the height its frame header states changed to `height`.
std::string withStatedHeight(std::string jpeg, int height) {
    size_t frame = jpeg.find("\xFF\xC0");
    jpeg[frame + 5] = char(height >> 8);
    jpeg[frame + 6] = char(height & 0xFF);
    return jpeg;
}

// `jpeg` with its second restart marker numbered out of order.
std::string withRestartOutOfOrder(std::string jpeg) {
    jpeg[jpeg.find("\xFF\xD1") + 1] = '\xD5';
    return jpeg;
}

std::string withoutSecondRestart(std::string jpeg) {
    return jpeg.erase(jpeg.find("\xFF\xD1"), 2);
}

TEST(JpegUpright, DamageIsToldFromWhatIsLeftToTheGeneralDecoder) {
    startVips();
    TempDir dir;
    VImage colour = noise(120, 90, 3);
    std::string whole = jpegOf(colour, 80);
    std::string end = "\xFF\xD9";
    struct Case {
        const char* name;
        std::string bytes;
        int orientation;
        uint64_t maxBytes;
        bool damaged;
    };
    const Case cases[] = {
        {"progressive", jpegOf(colour, 80, 0, true), 6, 1u << 30, false},
        {"a scan per component", libjpegFile(120, 90, Coding::ScanPerComponent), 6, 1u << 30,
         false},
        {"arithmetic coding", libjpegFile(120, 90, Coding::Arithmetic), 6, 1u << 30, false},
        {"CMYK", jpegOf(colour.colourspace(VIPS_INTERPRETATION_CMYK), 80), 6, 1u << 30, false},
        {"not a JPEG", "\x89PNG\r\n\x1a\n and more", 6, 1u << 30, false},
        {"empty", "", 6, 1u << 30, false},
        {"larger than allowed", whole, 6, 120 * 90 * 3 - 1, false},
        {"orientation 0", whole, 0, 1u << 30, false},
        {"orientation 9", whole, 9, 1u << 30, false},
        // More than the decoder reads ahead into its bit buffer, so that it sees the bytes skipped.
        {"padding before its end marker",
         whole.substr(0, whole.size() - 2) + std::string(64, 'p') + end, 6, 1u << 30, false},
        {"cut in the middle", whole.substr(0, whole.size() / 2), 6, 1u << 30, true},
        {"cut in its last row", whole.substr(0, whole.size() - 40), 6, 1u << 30, true},
        {"closed in the middle", whole.substr(0, whole.size() / 2) + end, 6, 1u << 30, true},
        {"closed in its last row", whole.substr(0, whole.size() - 40) + end, 6, 1u << 30, true},
        {"taller than its data", withStatedHeight(whole, 900), 6, 1u << 30, true},
        {"a restart marker out of order", withRestartOutOfOrder(jpegOf(colour, 80, 2)), 6, 1u << 30,
         true},
        {"a restart marker missing", withoutSecondRestart(jpegOf(colour, 80, 2)), 6, 1u << 30,
         true},
    };
    for (const Case& c : cases) {
        writeFile(dir / "picture.jpg", c.bytes);
        UprightDecoding decoding = decodedUpright(dir / "picture.jpg", c.orientation, c.maxBytes);
        EXPECT_FALSE(decoding.pixels) << c.name;
        EXPECT_EQ(decoding.damaged, c.damaged) << c.name;
    }
    writeFile(dir / "picture.jpg", whole);
    EXPECT_TRUE(decodedUpright(dir / "picture.jpg", 6, 120 * 90 * 3).pixels);
    // Its pixels whole, only its end marker missing.
    writeFile(dir / "picture.jpg", whole.substr(0, whole.size() - 2));
    EXPECT_TRUE(decodedUpright(dir / "picture.jpg", 6).pixels);
}

TEST(JpegUpright, AFileRewrittenWhileItIsDecodedIsGivenUp) {
    startVips();
    TempDir dir;
    std::string path = dir / "picture.jpg";
    writeFile(path, jpegOf(noise(40, 300, 3), 80));
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"wider", jpegOf(noise(600, 300, 3), 80)},
        {"taller", jpegOf(noise(40, 900, 3), 80)},
        {"grey", jpegOf(noise(40, 300, 1), 80)},
        {"colour at full resolution", jpegOf(noise(40, 300, 3), 95)},
    };
    for (const Case& c : cases) {
        writeFile(dir / "rewritten.jpg", c.bytes);
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int rewrite = open((dir / "rewritten.jpg").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_GE(rewrite, 0);
        headerRead = false;
        rewriteFd = rewrite;
        rewrittenFd = fd;
        UprightDecoding decoding = decodeJpegUpright(fd, 6, 1u << 30);
        EXPECT_FALSE(decoding.pixels) << c.name;
        EXPECT_FALSE(decoding.damaged) << c.name;
        rewrittenFd = -1;
        close(fd);
        close(rewrite);
    }
}

// The halves as the codec encodes them: one restart interval per row of MCUs.
struct Halves {
    std::string top, bottom;
    int topIntervals;
};

Halves halvesOf(const VImage& image, int quality, int mcu, int topRows) {
    int interval = (image.width() + mcu - 1) / mcu;
    return {jpegOf(image.extract_area(0, 0, image.width(), topRows), quality, interval),
            jpegOf(image.extract_area(0, topRows, image.width(), image.height() - topRows), quality,
                   interval),
            topRows / mcu};
}

TEST(JpegJoin, HalvesJoinIntoThePixelsOfOneEncoding) {
    startVips();
    for (const Style& style : STYLES) {
        SCOPED_TRACE(style.name);
        // Nine rows of MCUs in the top half or more: the restart markers wrap round past 7.
        VImage image = noise(203, 301, style.bands);
        Halves halves = halvesOf(image, style.quality, style.mcu, 144);
        std::optional<std::string> joined =
            joinedJpeg(halves.top, halves.bottom, halves.topIntervals, 301);
        ASSERT_TRUE(joined);
        VImage decoded = decodedByVips(*joined);
        ASSERT_EQ(decoded.width(), 203);
        ASSERT_EQ(decoded.height(), 301);
        EXPECT_TRUE(pixelsOf(decoded) == pixelsOf(decodedByVips(jpegOf(image, style.quality))));
    }
}

TEST(JpegJoin, HalvesThatDoNotFitAreRefused) {
    startVips();
    VImage image = noise(99, 80, 3);
    Halves good = halvesOf(image, 50, 16, 48);
    Halves otherQuality = halvesOf(image, 60, 16, 48);
    VImage bottom = image.extract_area(0, 48, 99, 32);
    struct Case {
        const char* name;
        std::string top, bottom;
        int topIntervals, height;
    };
    const Case cases[] = {
        {"another quality below", good.top, otherQuality.bottom, 3, 80},
        {"no restart markers below", good.top, jpegOf(bottom, 50), 3, 80},
        {"progressive below", good.top, jpegOf(bottom, 50, 7, true), 3, 80},
        {"one interval too many above", good.top, good.bottom, 4, 80},
        {"one interval too few above", good.top, good.bottom, 2, 80},
        {"heights that do not add up", good.top, good.bottom, 3, 81},
        {"top cut short", good.top.substr(0, good.top.size() - 10), good.bottom, 3, 80},
        {"bottom cut short", good.top, good.bottom.substr(0, good.bottom.size() / 2), 3, 80},
        {"not JPEG at all", "top", "bottom", 3, 80},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(joinedJpeg(c.top, c.bottom, c.topIntervals, c.height)) << c.name;
    }
    EXPECT_TRUE(joinedJpeg(good.top, good.bottom, 3, 80));
}

}  // namespace
}  // namespace tw::test
