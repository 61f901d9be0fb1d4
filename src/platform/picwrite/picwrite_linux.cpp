#include "platform/picwrite/picwrite.h"

#include <dlfcn.h>
#include <libheif/heif.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <vector>
#include <vips/vips8>

#include "platform/outfile/outfile.h"

namespace tw::platform {

namespace {

enum class Kind { Png, Jpeg, Heic, Tiff, Gif };

struct TypeEntry {
    const char* typeId;
    Kind kind;
};

constexpr TypeEntry TYPES[] = {
    {"public.png", Kind::Png},   {"public.jpeg", Kind::Jpeg},       {"public.heic", Kind::Heic},
    {"public.tiff", Kind::Tiff}, {"com.compuserve.gif", Kind::Gif},
};

// Picture bytes are encoded by libvips (libheif for HEIC, so that the orientation also gets the
// HEIF boxes readers apply); the EXIF data come from exiv2, because vips would rebuild them.
void startVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        // vips looks for its loadable modules (ImageMagick, poppler, OpenSlide, JPEG XL and HEIF
        // loaders) under VIPSHOME and opens them all at start-up, which costs more than the
        // whole of a small fixture. Every saver used here is built into libvips itself, so a
        // home without modules is pointed to, unless the environment names one.
        setenv("VIPSHOME", "/nonexistent/vips-home-without-modules", 0);
        if (VIPS_INIT("tamberwick-helper") != 0) return;
        vips_cache_set_max(0);  // every picture is encoded once: nothing to gain from caching
    });
}

struct Added {
    // The RGB pixels the image below reads, shared so that copies of the record keep them in place.
    std::shared_ptr<const uint8_t[]> bytes;
    vips::VImage rgb;
    int orientation = 1;
    double quality = 1;
};

// cairo's pixels as 8-bit sRGB, flattened onto white. They are 32-bit words with alpha in the high
// byte and colour premultiplied by alpha, so adding the missing coverage (255 - alpha) to each
// colour is the flattening.
std::shared_ptr<const uint8_t[]> opaqueRgb(const Picture& picture) {
    size_t width = static_cast<size_t>(picture.width());
    // Left uninitialised: every byte is written below.
    std::shared_ptr<uint8_t[]> rgb(new uint8_t[width * static_cast<size_t>(picture.height()) * 3]);
    uint8_t* out = rgb.get();
    for (int y = 0; y < picture.height(); ++y) {
        const uint8_t* row = picture.pixels() + static_cast<size_t>(y) * picture.stride();
        for (size_t x = 0; x < width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, row + x * 4, 4);
            uint32_t uncovered = 255 - (pixel >> 24);
            *out++ = static_cast<uint8_t>(((pixel >> 16) & 0xff) + uncovered);
            *out++ = static_cast<uint8_t>(((pixel >> 8) & 0xff) + uncovered);
            *out++ = static_cast<uint8_t>((pixel & 0xff) + uncovered);
        }
    }
    return rgb;
}

std::string exifWithOrientation(int orientation) {
    Exiv2::ExifData exif;
    exif["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return std::string(blob.begin(), blob.end());
}

void appendBigEndian32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift));
}

// PNG keeps EXIF in an eXIf chunk, which must come before the image data: right after IHDR.
std::optional<std::string> withExifChunk(std::string png, const std::string& exif) {
    constexpr size_t SIGNATURE = 8, IHDR_CHUNK = 8 + 13 + 4;
    if (png.size() < SIGNATURE + IHDR_CHUNK || png.compare(SIGNATURE + 4, 4, "IHDR") != 0) {
        return std::nullopt;
    }
    std::string chunk;
    appendBigEndian32(chunk, static_cast<uint32_t>(exif.size()));
    chunk += "eXIf";
    chunk += exif;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4),
                      static_cast<uInt>(chunk.size() - 4));
    appendBigEndian32(chunk, static_cast<uint32_t>(crc));
    png.insert(SIGNATURE + IHDR_CHUNK, chunk);
    return png;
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

std::optional<std::string> encodePng(const Added& page) {
    // Low zlib effort: fixtures are written often and read once; text pages compress well anyway.
    VipsBlob* png =
        page.rgb.pngsave_buffer(vips::VImage::option()->set("strip", true)->set("compression", 2));
    return withExifChunk(takeBlob(png), exifWithOrientation(page.orientation));
}

std::optional<std::string> encodeJpeg(const Added& page) {
    std::string jpeg = takeBlob(page.rgb.jpegsave_buffer(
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

std::optional<std::string> encodeTiff(const std::vector<Added>& pages) {
    std::vector<vips::VImage> images;
    for (const Added& page : pages) {
        bool sameSize =
            page.rgb.width() == pages[0].rgb.width() && page.rgb.height() == pages[0].rgb.height();
        if (!sameSize) return std::nullopt;
        images.push_back(page.rgb);
    }
    // vips writes a tall image with a page height as one TIFF page per slice.
    vips::VImage all = vips::VImage::arrayjoin(images, vips::VImage::option()->set("across", 1));
    all = all.copy();
    all.set(VIPS_META_PAGE_HEIGHT, pages[0].rgb.height());
    all.set(VIPS_META_ORIENTATION, pages[0].orientation);
    return takeBlob(
        all.tiffsave_buffer(vips::VImage::option()
                                ->set("strip", true)
                                ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW)));
}

std::optional<std::string> encodeGif(const Added& page) {
    return takeBlob(page.rgb.gifsave_buffer(vips::VImage::option()->set("strip", true)));
}

heif_error appendToString(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// libheif brings the HEVC and AV1 codecs (x265, libde265, libaom, dav1d): loading them costs
// every fixture several milliseconds at start-up, so they are loaded only when a HEIC is written.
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

bool copyRgbInto(const HeifApi& heif, const vips::VImage& rgb, heif_image* image) {
    size_t size = 0;
    auto* pixels = static_cast<uint8_t*>(rgb.write_to_memory(&size));
    int stride = 0;
    uint8_t* plane = heif.heif_image_get_plane(image, heif_channel_interleaved, &stride);
    if (plane == nullptr) {
        g_free(pixels);
        return false;
    }
    size_t row = static_cast<size_t>(rgb.width()) * 3;
    for (int y = 0; y < rgb.height(); ++y) {
        std::memcpy(plane + static_cast<size_t>(y) * stride, pixels + y * row, row);
    }
    g_free(pixels);
    return true;
}

std::optional<std::string> encodeHeic(const Added& page) {
    const HeifApi* api = heifApi();
    if (api == nullptr) return std::nullopt;
    const HeifApi& heif = *api;
    HeifParts parts(heif);
    int width = page.rgb.width(), height = page.rgb.height();
    bool made =
        ok(heif.heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                                  &parts.image)) &&
        ok(heif.heif_image_add_plane(parts.image, heif_channel_interleaved, width, height, 8)) &&
        copyRgbInto(heif, page.rgb, parts.image);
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

}  // namespace

struct PictureWriter::State {
    Kind kind;
    size_t count;
    OutFile file;
    std::vector<Added> pages;
};

PictureWriter::PictureWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
PictureWriter::PictureWriter(PictureWriter&&) noexcept = default;
PictureWriter::~PictureWriter() = default;

std::optional<PictureWriter> PictureWriter::create(const std::string& path,
                                                   const std::string& typeId, size_t count) {
    const TypeEntry* entry = nullptr;
    for (const TypeEntry& type : TYPES) {
        if (typeId == type.typeId) entry = &type;
    }
    if (entry == nullptr || count == 0) return std::nullopt;
    if (count > 1 && entry->kind != Kind::Tiff) return std::nullopt;
    auto file = OutFile::create(path);
    if (!file) return std::nullopt;
    startVips();
    return PictureWriter(std::make_unique<State>(State{entry->kind, count, std::move(*file), {}}));
}

void PictureWriter::add(const Picture& picture, int orientation, double quality) {
    if (picture.width() == 0 || picture.height() == 0) return;
    try {
        Added page{opaqueRgb(picture), {}, orientation, quality};
        size_t size = static_cast<size_t>(picture.width()) * picture.height() * 3;
        page.rgb =
            vips::VImage::new_from_memory(const_cast<uint8_t*>(page.bytes.get()), size,
                                          picture.width(), picture.height(), 3, VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        state_->pages.push_back(std::move(page));
    } catch (const std::exception&) {
        // Not added: finish sees too few pictures and fails.
    }
}

bool PictureWriter::finish() {
    State& state = *state_;
    if (state.pages.size() != state.count) return false;
    std::optional<std::string> bytes;
    try {
        switch (state.kind) {
            case Kind::Png:
                bytes = encodePng(state.pages[0]);
                break;
            case Kind::Jpeg:
                bytes = encodeJpeg(state.pages[0]);
                break;
            case Kind::Heic:
                bytes = encodeHeic(state.pages[0]);
                break;
            case Kind::Tiff:
                bytes = encodeTiff(state.pages);
                break;
            case Kind::Gif:
                bytes = encodeGif(state.pages[0]);
                break;
        }
    } catch (const std::exception&) {
        return false;
    }
    state.pages.clear();
    return bytes && state.file.write(*bytes) && state.file.commit();
}

}  // namespace tw::platform
