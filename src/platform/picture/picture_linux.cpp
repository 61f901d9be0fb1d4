#include "platform/picture/picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <gmodule.h>
#include <png.h>
#include <zlib.h>
#include <vips/vips8>

namespace tw::platform {

using vips::VError;
using vips::VImage;
using vips::VSource;

namespace {

// The decoder must never be told more than its coordinate limit, and "no limit" still needs a
// number for the thumbnail path.
constexpr int VIPS_LARGEST_SIDE = 10000000;

void quietLog(const char*, GLogLevelFlags, const char*, void*) {}

// Whether this process told libvips to skip its loadable modules (see startVips).
bool modulesDeferred = false;

// libvips starts once per process. Its operation cache would keep decoded pictures alive, and its
// warnings about damaged files would land among our debug lines: both are switched off.
// At start-up libvips opens every loadable module it finds (the HEIF, ImageMagick, PDF, OpenSlide
// and JPEG XL loaders), which costs more than reading a picture's header. PNG, JPEG, TIFF, GIF and
// WebP are built into libvips itself, so the modules are opened only for a picture none of those
// reads (loadVipsModules), unless the environment names a libvips home of its own.
bool startVips() {
    static const bool started = [] {
        if (!std::getenv("VIPSHOME")) {
            setenv("VIPSHOME", "/nonexistent/vips-home-without-modules", 0);
            modulesDeferred = true;
        }
        if (VIPS_INIT("tamberwick-helper") != 0) return false;
        vips_cache_set_max(0);
        g_log_set_handler("VIPS",
                          GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                         G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          quietLog, nullptr);
        return true;
    }();
    return started;
}

// Opens libvips' loadable modules, once, where start-up skipped them. Returns true when any was
// opened now, so that a loader search may be worth repeating.
bool loadVipsModules() {
    static std::once_flag once;
    bool opened = false;
    std::call_once(once, [&] {
        if (!modulesDeferred || !g_module_supported()) return;
        GDir* dir = g_dir_open(TW_VIPS_MODULE_DIR, 0, nullptr);
        if (!dir) return;
        while (const char* name = g_dir_read_name(dir)) {
            std::string file(name);
            if (!file.ends_with(".so")) continue;
            std::string path = std::string(TW_VIPS_MODULE_DIR) + "/" + file;
            // Kept open for the life of the process: the loaders it registers stay in use.
            if (g_module_open(path.c_str(), G_MODULE_BIND_LAZY)) opened = true;
        }
        g_dir_close(dir);
    });
    return opened;
}

std::optional<int64_t> intField(const VImage& image, const char* name) {
    if (image.get_typeof(name) != G_TYPE_INT) return std::nullopt;
    return image.get_int(name);
}

// The uniform type identifier for the loader libvips picked ("jpegload_source", "tiffload", ...).
std::string typeForLoader(const std::string& loader) {
    struct Entry {
        const char* key;
        const char* type;
    };
    static constexpr Entry TYPES[] = {
        {"jpeg", "public.jpeg"},       {"png", "public.png"},     {"tiff", TYPE_TIFF},
        {"gif", "com.compuserve.gif"}, {"heif", "public.heic"},   {"webp", "org.webmproject.webp"},
        {"svg", "public.svg-image"},   {"pdf", "com.adobe.pdf"},  {"jp2k", "public.jpeg-2000"},
        {"ppm", "public.pbm"},         {"fits", "gov.nasa.fits"}, {"exr", "com.ilm.openexr-image"},
    };
    for (const Entry& entry : TYPES) {
        if (loader.find(entry.key) != std::string::npos) return entry.type;
    }
    return "public.image";
}

// 8 bits a component, 1 or 3 bands, alpha flattened onto white.
VImage onWhite(VImage image) {
    bool alpha = image.has_alpha();
    int colourBands = image.bands() - (alpha ? 1 : 0);
    if (image.interpretation() == VIPS_INTERPRETATION_MULTIBAND || colourBands == 2 ||
        colourBands > 4) {
        image = image.extract_band(0, VImage::option()->set("n", colourBands >= 3 ? 3 : 1));
        alpha = false;
        colourBands = image.bands();
    }
    auto space = colourBands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    if (image.interpretation() != space) image = image.colourspace(space);
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    if (image.has_alpha()) {
        std::vector<double> white(static_cast<size_t>(image.bands() - 1), 255.0);
        image = image.flatten(VImage::option()->set("background", white));
    }
    return image.format() == VIPS_FORMAT_UCHAR ? image : image.cast(VIPS_FORMAT_UCHAR);
}

bool allGrey(const std::vector<uint8_t>& rgb) {
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        if (rgb[i] != rgb[i + 1] || rgb[i] != rgb[i + 2]) return false;
    }
    return true;
}

std::vector<uint8_t> memoryOf(const VImage& image) {
    size_t size = 0;
    void* data = image.write_to_memory(&size);
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    g_free(data);
    return bytes;
}

}  // namespace

struct Picture::Impl {
    VImage image;                // in memory
    std::vector<uint8_t> owned;  // the pixels of `image` when it was made from our own memory
    double resolution = 0;
    std::once_flag rasterOnce;
    std::vector<uint8_t> rasterBytes;
    Raster raster;

    void makeRaster() {
        try {
            VImage flat = onWhite(image);
            rasterBytes = memoryOf(flat);
            int bytesPerPixel = flat.bands();
            if (bytesPerPixel == 3 && allGrey(rasterBytes)) {
                for (size_t i = 0, o = 0; i + 2 < rasterBytes.size(); i += 3, ++o) {
                    rasterBytes[o] = rasterBytes[i];
                }
                rasterBytes.resize(rasterBytes.size() / 3);
                bytesPerPixel = 1;
            }
            raster = Raster{rasterBytes.data(),
                            flat.width(),
                            flat.height(),
                            bytesPerPixel,
                            static_cast<size_t>(flat.width()) * bytesPerPixel,
                            newRasterIdentity()};
        } catch (const VError&) {
            rasterBytes.clear();
            raster = Raster{};
        }
    }
};

namespace {

std::optional<Picture> pictureOf(const VImage& image, double resolution = 0) {
    auto impl = std::make_shared<Picture::Impl>();
    impl->image = image.copy_memory();
    impl->resolution = resolution;
    return Picture(impl);
}

}  // namespace

Picture::Picture(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::optional<Picture> Picture::fromGrey(std::vector<uint8_t> pixels, int64_t width, int64_t height,
                                         double resolution) {
    if (width <= 0 || height <= 0 || width > VIPS_LARGEST_SIDE || height > VIPS_LARGEST_SIDE ||
        pixels.size() != size_t(width) * size_t(height) || !startVips()) {
        return std::nullopt;
    }
    try {
        auto impl = std::make_shared<Impl>();
        impl->owned = std::move(pixels);
        impl->image = VImage::new_from_memory(impl->owned.data(), impl->owned.size(), int(width),
                                              int(height), 1, VIPS_FORMAT_UCHAR);
        impl->resolution = resolution > 0 ? resolution : 0;
        return Picture(impl);
    } catch (const VError&) {
        return std::nullopt;
    }
}

double Picture::resolution() const {
    return impl_->resolution;
}

int64_t Picture::width() const {
    return impl_->image.width();
}
int64_t Picture::height() const {
    return impl_->image.height();
}

std::optional<PixelBytes> Picture::pixelBytes() const {
    const VImage& image = impl_->image;
    int bands = image.bands();
    if (image.format() != VIPS_FORMAT_UCHAR) return std::nullopt;
    if (bands != 1 && bands != 3 && bands != 4) return std::nullopt;
    if (image.interpretation() == VIPS_INTERPRETATION_CMYK) return std::nullopt;
    PixelBytes bytes;
    bytes.data = static_cast<const uint8_t*>(image.data());
    bytes.bitsPerPixel = 8 * bands;
    bytes.bytesPerRow = int64_t(VIPS_IMAGE_SIZEOF_LINE(image.get_image()));
    bytes.size = size_t(bytes.bytesPerRow) * static_cast<size_t>(image.height());
    // Four bands are red, green, blue and alpha in memory order, whatever the machine's order.
    bytes.alpha = bands == 4 ? AlphaPlacement::Last : AlphaPlacement::None;
    if (bytes.data == nullptr) return std::nullopt;
    return bytes;
}

const Raster& Picture::recognizerPixels() const {
    std::call_once(impl_->rasterOnce, [this] { impl_->makeRaster(); });
    return impl_->raster;
}

bool Picture::renderGrey(const PixelRect& region, uint8_t* out, size_t stride) const {
    const VImage& image = impl_->image;
    if (region.x < 0 || region.y < 0 || region.width <= 0 || region.height <= 0 ||
        region.x + region.width > image.width() || region.y + region.height > image.height()) {
        return false;
    }
    try {
        VImage flat = onWhite(image.extract_area(int(region.x), int(region.y), int(region.width),
                                                 int(region.height)));
        std::vector<uint8_t> bytes = memoryOf(flat);
        size_t bands = size_t(flat.bands());
        size_t width = size_t(region.width);
        if (bytes.size() < width * bands * size_t(region.height)) return false;
        const uint8_t* pixel = bytes.data();
        for (int64_t row = 0; row < region.height; ++row) {
            uint8_t* line = out + size_t(row) * stride;
            for (size_t x = 0; x < width; ++x, pixel += bands) {
                line[x] = bands == 1 ? pixel[0] : uint8_t((pixel[0] + pixel[1] + pixel[2]) / 3);
            }
        }
        return true;
    } catch (const VError&) {
        return false;
    }
}

std::optional<Picture> Picture::cropped(const PixelRect& rect) const {
    const VImage& image = impl_->image;
    if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0) return std::nullopt;
    if (rect.x + rect.width > image.width() || rect.y + rect.height > image.height()) {
        return std::nullopt;
    }
    try {
        return pictureOf(
            image.extract_area(int(rect.x), int(rect.y), int(rect.width), int(rect.height)),
            impl_->resolution);
    } catch (const VError&) {
        return std::nullopt;
    }
}

std::optional<Picture> Picture::drawnOnWhite(int64_t width, int64_t height) const {
    if (width <= 0 || height <= 0 || width > VIPS_LARGEST_SIDE || height > VIPS_LARGEST_SIDE) {
        return std::nullopt;
    }
    try {
        VImage flat = onWhite(impl_->image);
        double across = double(width) / flat.width();
        double down = double(height) / flat.height();
        VImage scaled = flat.resize(
            across, VImage::option()->set("vscale", down)->set("kernel", VIPS_KERNEL_LANCZOS3));
        if (scaled.width() != width || scaled.height() != height) {
            scaled = scaled.embed(0, 0, int(width), int(height),
                                  VImage::option()->set("extend", VIPS_EXTEND_COPY));
        }
        // Text size is what the resolution tells the recogniser, and text height scales with rows.
        return pictureOf(scaled, impl_->resolution * down);
    } catch (const VError&) {
        return std::nullopt;
    }
}

struct ImageSource::Impl {
    VSource source;
    VImage header;  // image 0's header; pixels are not decoded
    std::string loader;
};

ImageSource::ImageSource(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::optional<ImageSource> ImageSource::open(const std::string& path) {
    if (!startVips()) return std::nullopt;
    // Opened by us, not by name: libvips would read "[...]" at the end of a file name as load
    // options. Non-blocking, so that a FIFO cannot hold the open; only regular files are read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        ::close(fd);
        return std::nullopt;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The source holds its own duplicate of the descriptor: ours is closed once, whatever happens.
    std::shared_ptr<Impl> impl;
    try {
        impl =
            std::make_shared<Impl>(Impl{VSource::new_from_descriptor(fd), VImage(), std::string()});
    } catch (const VError&) {
        ::close(fd);
        return std::nullopt;
    }
    ::close(fd);
    try {
        const char* loader = vips_foreign_find_load_source(impl->source.get_source());
        if (loader == nullptr && loadVipsModules()) {
            loader = vips_foreign_find_load_source(impl->source.get_source());
        }
        if (loader == nullptr) return std::nullopt;
        impl->loader = loader;
        impl->header = VImage::new_from_source(
            impl->source, "", VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        return ImageSource(impl);
    } catch (const VError&) {
        return std::nullopt;
    }
}

int64_t ImageSource::count() const {
    // Read as stored: vips_image_get_n_pages answers 1 for 10,000 pages or more.
    return std::max<int64_t>(1, intField(impl_->header, "n-pages").value_or(1));
}

std::string ImageSource::type() const {
    std::string loader = impl_->loader;
    for (char& c : loader)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return typeForLoader(loader);
}

int64_t ImageSource::primaryIndex() const {
    return intField(impl_->header, "heif-primary").value_or(0);
}

namespace {

vips::VOption* pageOption(vips::VOption* options, int64_t index, int64_t primary) {
    if (index == primary) return options;
    return options->set("option_string", ("page=" + std::to_string(index)).c_str());
}

}  // namespace

ImageProperties ImageSource::properties(int64_t index) const {
    ImageProperties properties;
    try {
        VImage image =
            index == primaryIndex()
                ? impl_->header
                : VImage::new_from_source(impl_->source, ("page=" + std::to_string(index)).c_str(),
                                          VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        properties.pixelWidth = image.width();
        properties.pixelHeight = image.height();
        properties.orientation = intField(image, "orientation");
    } catch (const VError&) {
    }
    return properties;
}

namespace {

// Widest PNG row read while counting the rows a damaged file holds (a million pixels of 8 bytes,
// the most libpng accepts).
constexpr size_t PNG_MAX_ROW_BYTES = 8'000'000;

void readPngSource(png_structp png, png_bytep data, size_t length) {
    auto* source = static_cast<VipsSource*>(png_get_io_ptr(png));
    while (length > 0) {
        gint64 n = vips_source_read(source, data, length);
        if (n <= 0) png_error(png, "the file ends here");
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void ignorePngWarning(png_structp, png_const_charp) {}
void stopAtPngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// The libpng calls, apart so that nothing that needs destroying lives between the setjmp and a
// longjmp out of libpng. Counts into `rows` the rows that decode before the data ends or breaks.
// An interlaced picture completes no row before its last pass: none is counted.
void countPngRows(png_structp png, png_infop info, std::vector<uint8_t>& row, int& rows) {
    if (setjmp(png_jmpbuf(png)) != 0) return;
    png_read_info(png, info);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) return;
    size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes == 0 || rowBytes > PNG_MAX_ROW_BYTES) return;
    row.resize(rowBytes);
    auto height = static_cast<int>(png_get_image_height(png, info));
    while (rows < height) {
        png_read_row(png, row.data(), nullptr);
        ++rows;
    }
}

// The leading rows of the PNG in `source` whose data is there and sound.
int pngRows(const VSource& source) {
    VipsSource* raw = source.get_source();
    if (vips_source_rewind(raw) != 0) return 0;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, stopAtPngError, ignorePngWarning);
    if (png == nullptr) return 0;
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row;
    int rows = 0;
    if (info != nullptr) {
        png_set_read_fn(png, raw, readPngSource);
        countPngRows(png, info, row, rows);
    }
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    vips_source_rewind(raw);
    return rows;
}

// White in a band of this format; nothing for formats a PNG does not come in.
std::optional<double> whiteLevel(VipsBandFormat format) {
    if (format == VIPS_FORMAT_UCHAR) return 255.0;
    if (format == VIPS_FORMAT_USHORT) return 65535.0;
    return std::nullopt;
}

// Reads exactly `length` bytes (or skips them when `into` is null), folding them into `crc`.
bool readExactly(VipsSource* source, uint8_t* into, size_t length, uLong& crc) {
    uint8_t scratch[65536];
    while (length > 0) {
        size_t want = std::min(length, into != nullptr ? length : sizeof scratch);
        uint8_t* at = into != nullptr ? into : scratch;
        gint64 n = vips_source_read(source, at, want);
        if (n <= 0) return false;
        crc = crc32(crc, at, static_cast<uInt>(n));
        if (into != nullptr) into += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

uint32_t bigEndian32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// True when the PNG in `source` runs to its end chunk with every chunk whole and its checksum
// right. Reads the file once without decoding anything.
bool pngIsWhole(const VSource& source) {
    VipsSource* raw = source.get_source();
    if (vips_source_rewind(raw) != 0) return false;
    uLong ignored = 0;
    uint8_t signature[8];
    bool whole = readExactly(raw, signature, sizeof signature, ignored);
    while (whole) {
        uint8_t head[8];
        uLong crc = 0;
        if (!readExactly(raw, head, 4, ignored) || !readExactly(raw, head + 4, 4, crc)) {
            whole = false;
            break;
        }
        uint8_t stored[4];
        if (!readExactly(raw, nullptr, bigEndian32(head), crc) ||
            !readExactly(raw, stored, sizeof stored, ignored) || bigEndian32(stored) != crc) {
            whole = false;
            break;
        }
        if (std::memcmp(head + 4, "IEND", 4) == 0) break;
    }
    vips_source_rewind(raw);
    return whole;
}

// A damaged PNG as far as its data goes, the rows past the damage white (opaque where the picture
// has alpha). The decoder, told to go on past damage, fills those rows with whatever its buffers
// held, earlier rows among them, so text would show twice. Nothing for a whole PNG or another
// format.
std::optional<VImage> pngUpToDamage(const VSource& source, const std::string& loader) {
    if (loader.find("Png") == std::string::npos || pngIsWhole(source)) return std::nullopt;
    int rows = pngRows(source);
    VImage image = VImage::new_from_source(source, "",
                                           VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    auto white = whiteLevel(image.format());
    if (!white) return std::nullopt;
    if (rows >= image.height()) return image;
    VImage blank = (VImage::black(image.width(), image.height() - rows,
                                  VImage::option()->set("bands", image.bands())) +
                    *white)
                       .cast(image.format())
                       .copy(VImage::option()->set("interpretation", image.interpretation()));
    if (rows == 0) {
        // Nothing decoded: all white, turned as the header says.
        if (auto orientation = intField(image, "orientation")) {
            blank.set("orientation", static_cast<int>(*orientation));
        }
        return blank;
    }
    return image.extract_area(0, 0, image.width(), rows).join(blank, VIPS_DIRECTION_VERTICAL);
}

}  // namespace

std::optional<Picture> ImageSource::thumbnail(int64_t index,
                                              std::optional<int64_t> maxPixelSize) const {
    int side = VIPS_LARGEST_SIDE;
    if (maxPixelSize) side = int(std::clamp<int64_t>(*maxPixelSize, 1, VIPS_LARGEST_SIDE));
    auto* options = VImage::option()->set("height", side)->set("size", VIPS_SIZE_DOWN);
    try {
        if (auto damaged = pngUpToDamage(impl_->source, impl_->loader)) {
            return pictureOf(damaged->thumbnail_image(side, options));
        }
        VImage image = VImage::thumbnail_source(impl_->source, side,
                                                pageOption(options, index, primaryIndex()));
        return pictureOf(image);
    } catch (const VError&) {
        return std::nullopt;
    }
}

}  // namespace tw::platform
