// The shared object that encodes JPEG, HEIC, TIFF and GIF (see picencode.h). Picture bytes are
// encoded by libvips (libheif for HEIC, so that the orientation also gets the HEIF boxes readers
// apply); the EXIF data come from exiv2, because vips would rebuild them.
#include <dlfcn.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <vips/vips8>

#include "platform/picwrite/picencode.h"

namespace tw::platform {

namespace {

bool startVips() {
    static bool started = false;
    static std::once_flag once;
    std::call_once(once, [] {
        // vips looks for its loadable modules (ImageMagick, poppler, OpenSlide, JPEG XL and HEIF
        // loaders) under VIPSHOME and opens them all at start-up, which costs more than the
        // whole of a small fixture. Every saver used here is built into libvips itself, so a
        // home without modules is pointed to, unless the environment names one.
        setenv("VIPSHOME", "/nonexistent/vips-home-without-modules", 0);
        if (VIPS_INIT("tamberwick-helper") != 0) return;
        vips_cache_set_max(0);  // every picture is encoded once: nothing to gain from caching
        started = true;
    });
    return started;
}

// The page's pixels as a vips image, read in place (the caller keeps them until encoding ends).
vips::VImage imageOf(const EncodePage& page) {
    size_t size = static_cast<size_t>(page.width) * static_cast<size_t>(page.height) * 3;
    return vips::VImage::new_from_memory(const_cast<uint8_t*>(page.rgb), size, page.width,
                                         page.height, 3, VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::string exifWithOrientation(int orientation) {
    Exiv2::ExifData exif;
    exif["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return std::string(blob.begin(), blob.end());
}

std::string takeBlob(VipsBlob* blob) {
    VipsArea* area = VIPS_AREA(blob);
    std::string bytes(static_cast<const char*>(area->data), area->length);
    vips_area_unref(area);
    return bytes;
}

int qualityPercent(double quality) {
    if (!std::isfinite(quality)) return 92;
    return static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
}

std::optional<std::string> encodeJpeg(const EncodePage& page) {
    std::string jpeg = takeBlob(imageOf(page).jpegsave_buffer(
        vips::VImage::option()->set("strip", true)->set("Q", qualityPercent(page.quality))));
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.data()),
                                           static_cast<long>(jpeg.size()));
    image->readMetadata();
    image->exifData()["Exif.Image.Orientation"] = static_cast<uint16_t>(page.orientation);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf bytes = io.read(static_cast<long>(io.size()));
    return std::string(reinterpret_cast<const char*>(bytes.pData_),
                       static_cast<size_t>(bytes.size_));
}

std::optional<std::string> encodeTiff(const EncodePage* pages, size_t count) {
    std::vector<vips::VImage> images;
    for (size_t i = 0; i < count; ++i) {
        bool sameSize = pages[i].width == pages[0].width && pages[i].height == pages[0].height;
        if (!sameSize) return std::nullopt;
        images.push_back(imageOf(pages[i]));
    }
    // vips writes a tall image with a page height as one TIFF page per slice.
    vips::VImage all = vips::VImage::arrayjoin(images, vips::VImage::option()->set("across", 1));
    all = all.copy();
    all.set(VIPS_META_PAGE_HEIGHT, pages[0].height);
    all.set(VIPS_META_ORIENTATION, pages[0].orientation);
    return takeBlob(
        all.tiffsave_buffer(vips::VImage::option()
                                ->set("strip", true)
                                ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW)));
}

std::optional<std::string> encodeGif(const EncodePage& page) {
    return takeBlob(imageOf(page).gifsave_buffer(vips::VImage::option()->set("strip", true)));
}

heif_error appendToString(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// libheif brings the HEVC and AV1 codecs (x265, libde265, libaom, dav1d): loading them costs
// several milliseconds, so they are loaded only when a HEIC is written, not with the other formats.
constexpr const char* HEIF_LIBRARY = "libheif.so.1";

#define TW_HEIF_FUNCTIONS(X)               \
    X(heif_context_alloc)                  \
    X(heif_context_free)                   \
    X(heif_image_create)                   \
    X(heif_image_add_plane)                \
    X(heif_image_get_plane)                \
    X(heif_image_release)                  \
    X(heif_context_get_encoder_for_format) \
    X(heif_encoder_set_lossy_quality)      \
    X(heif_encoder_release)                \
    X(heif_encoding_options_alloc)         \
    X(heif_encoding_options_free)          \
    X(heif_context_encode_image)           \
    X(heif_image_handle_release)           \
    X(heif_context_add_exif_metadata)      \
    X(heif_context_write)

struct HeifApi {
#define TW_HEIF_MEMBER(name) decltype(&::name) name = nullptr;
    TW_HEIF_FUNCTIONS(TW_HEIF_MEMBER)
#undef TW_HEIF_MEMBER
};

// The library's functions, or null when it cannot be loaded (the process keeps it once loaded).
const HeifApi* heifApi() {
    static const HeifApi* api = []() -> const HeifApi* {
        void* library = dlopen(HEIF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        static HeifApi loaded;
        bool complete = true;
#define TW_HEIF_LOAD(name)                                                    \
    loaded.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    complete = complete && loaded.name != nullptr;
        TW_HEIF_FUNCTIONS(TW_HEIF_LOAD)
#undef TW_HEIF_LOAD
        return complete ? &loaded : nullptr;
    }();
    return api;
}

// Owners of libheif objects, released however encoding ends.
struct HeifParts {
    const HeifApi& heif;
    heif_context* context = heif.heif_context_alloc();
    heif_image* image = nullptr;
    heif_encoder* encoder = nullptr;
    heif_encoding_options* options = heif.heif_encoding_options_alloc();
    heif_image_handle* handle = nullptr;
    explicit HeifParts(const HeifApi& api) : heif(api) {}
    HeifParts(const HeifParts&) = delete;
    HeifParts& operator=(const HeifParts&) = delete;
    ~HeifParts() {
        if (handle != nullptr) heif.heif_image_handle_release(handle);
        heif.heif_encoding_options_free(options);
        if (encoder != nullptr) heif.heif_encoder_release(encoder);
        if (image != nullptr) heif.heif_image_release(image);
        heif.heif_context_free(context);
    }
};

bool ok(heif_error error) {
    return error.code == heif_error_Ok;
}

bool copyRgbInto(const HeifApi& heif, const EncodePage& page, heif_image* image) {
    int stride = 0;
    uint8_t* plane = heif.heif_image_get_plane(image, heif_channel_interleaved, &stride);
    if (plane == nullptr) return false;
    size_t row = static_cast<size_t>(page.width) * 3;
    for (int y = 0; y < page.height; ++y) {
        std::memcpy(plane + static_cast<size_t>(y) * static_cast<size_t>(stride),
                    page.rgb + static_cast<size_t>(y) * row, row);
    }
    return true;
}

std::optional<std::string> encodeHeic(const EncodePage& page) {
    const HeifApi* api = heifApi();
    if (api == nullptr) return std::nullopt;
    const HeifApi& heif = *api;
    HeifParts parts(heif);
    int width = page.width, height = page.height;
    bool made =
        ok(heif.heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                                  &parts.image)) &&
        ok(heif.heif_image_add_plane(parts.image, heif_channel_interleaved, width, height, 8)) &&
        copyRgbInto(heif, page, parts.image);
    if (!made) return std::nullopt;
    if (!ok(heif.heif_context_get_encoder_for_format(parts.context, heif_compression_HEVC,
                                                     &parts.encoder))) {
        return std::nullopt;
    }
    heif.heif_encoder_set_lossy_quality(parts.encoder, qualityPercent(page.quality));
    parts.options->image_orientation = static_cast<heif_orientation>(page.orientation);
    if (!ok(heif.heif_context_encode_image(parts.context, parts.image, parts.encoder, parts.options,
                                           &parts.handle))) {
        return std::nullopt;
    }
    std::string exif = exifWithOrientation(page.orientation);
    if (!ok(heif.heif_context_add_exif_metadata(parts.context, parts.handle, exif.data(),
                                                static_cast<int>(exif.size())))) {
        return std::nullopt;
    }
    std::string bytes;
    heif_writer writer{1, appendToString};
    if (!ok(heif.heif_context_write(parts.context, &writer, &bytes))) return std::nullopt;
    return bytes;
}

std::optional<std::string> encode(EncodedKind kind, const EncodePage* pages, size_t count) {
    bool single = count == 1;
    switch (kind) {
        case EncodedKind::Jpeg:
            return single ? encodeJpeg(pages[0]) : std::nullopt;
        case EncodedKind::Heic:
            return single ? encodeHeic(pages[0]) : std::nullopt;
        case EncodedKind::Tiff:
            return encodeTiff(pages, count);
        case EncodedKind::Gif:
            return single ? encodeGif(pages[0]) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

}  // namespace tw::platform

extern "C" __attribute__((visibility("default"))) int tw_picencode(
    int kind, const tw::platform::EncodePage* pages, size_t count, tw::platform::EncodeSink sink,
    void* context) {
    using namespace tw::platform;
    if (pages == nullptr || count == 0 || sink == nullptr || !startVips()) return 0;
    try {
        auto bytes = encode(static_cast<EncodedKind>(kind), pages, count);
        if (!bytes) return 0;
        sink(context, bytes->data(), bytes->size());
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

// The type the picture writer calls through must be the type of what is exported.
static_assert(std::is_same_v<decltype(tw_picencode), tw::platform::EncodeFunction>);
