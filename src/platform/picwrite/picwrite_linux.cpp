#include "platform/picwrite/picwrite.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/loadable/loadable.h"
#include "platform/outfile/outfile.h"
#include "platform/picwrite/picencode.h"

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

// The shared encoder's name for a format other than PNG.
EncodedKind encodedKind(Kind kind) {
    switch (kind) {
        case Kind::Heic:
            return EncodedKind::Heic;
        case Kind::Tiff:
            return EncodedKind::Tiff;
        case Kind::Gif:
            return EncodedKind::Gif;
        default:
            return EncodedKind::Jpeg;
    }
}

// The encoder of every format but PNG, or null when its shared object cannot be opened.
EncodeFunction* sharedEncoder() {
    return Loadable::beside(PICENCODE_OBJECT).function<EncodeFunction>(PICENCODE_FUNCTION);
}

// One row of cairo's pixels as 8-bit sRGB, flattened onto white. They are 32-bit words with alpha
// in the high byte and colour premultiplied by alpha, so adding the missing coverage (255 - alpha)
// to each colour is the flattening.
void opaqueRow(const Picture& picture, int y, uint8_t* out) {
    const uint8_t* row = picture.pixels() + static_cast<size_t>(y) * picture.stride();
    const size_t width = static_cast<size_t>(picture.width());  // a call into cairo: not per pixel
    for (size_t x = 0; x < width; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, row + x * 4, 4);
        uint32_t uncovered = 255 - (pixel >> 24);
        *out++ = static_cast<uint8_t>(((pixel >> 16) & 0xff) + uncovered);
        *out++ = static_cast<uint8_t>(((pixel >> 8) & 0xff) + uncovered);
        *out++ = static_cast<uint8_t>((pixel & 0xff) + uncovered);
    }
}

std::vector<uint8_t> opaqueRgb(const Picture& picture) {
    size_t row = static_cast<size_t>(picture.width()) * 3;
    std::vector<uint8_t> rgb(row * static_cast<size_t>(picture.height()));
    for (int y = 0; y < picture.height(); ++y)
        opaqueRow(picture, y, rgb.data() + static_cast<size_t>(y) * row);
    return rgb;
}

// EXIF data (little-endian TIFF structure) holding only the orientation.
std::string exifWithOrientation(int orientation) {
    // clang-format off
    const uint8_t bytes[] = {
        'I', 'I', 42, 0, 8, 0, 0, 0,     // little-endian, first directory at offset 8
        1, 0,                            // one entry:
        0x12, 0x01, 3, 0, 1, 0, 0, 0,    //   tag 0x0112 (Orientation), type SHORT, count 1,
        static_cast<uint8_t>(orientation), 0, 0, 0,  // the value, in place
        0, 0, 0, 0,                      // no next directory
    };
    // clang-format on
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Low zlib effort: fixtures are written often and read once; text pages compress well anyway.
constexpr int PNG_COMPRESSION = 2;
// The resolution readers have always seen in these files: 1 pixel a millimetre.
constexpr png_uint_32 PNG_PIXELS_PER_METRE = 1000;

struct PngOutput {
    std::string bytes;
    bool failed = false;
};

void appendPng(png_structp png, png_bytep data, size_t size) {
    auto* output = static_cast<PngOutput*>(png_get_io_ptr(png));
    try {
        output->bytes.append(reinterpret_cast<const char*>(data), size);
    } catch (const std::exception&) {
        output->failed = true;
    }
    // Outside the handler: libpng leaves by longjmp, which must not skip the end of a catch.
    if (output->failed) png_error(png, "out of memory");
}

void flushNothing(png_structp) {}

// The libpng calls, apart so that nothing that needs destroying lives between the setjmp and a
// longjmp out of libpng. `row` holds one row of the picture.
bool writePngRows(png_structp png, png_infop info, const Picture& picture, const std::string& exif,
                  uint8_t* row) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width()),
                 static_cast<png_uint_32>(picture.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, PNG_PIXELS_PER_METRE, PNG_PIXELS_PER_METRE, PNG_RESOLUTION_METER);
    png_set_compression_level(png, PNG_COMPRESSION);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    // The eXIf chunk must come before the image data; it is written right after IHDR, by hand,
    // because libpng 1.6.39 writes an eXIf set in `info` twice.
    png_write_info_before_PLTE(png, info);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("eXIf"),
                    reinterpret_cast<png_const_bytep>(exif.data()), exif.size());
    png_write_info(png, info);
    for (int y = 0; y < picture.height(); ++y) {
        opaqueRow(picture, y, row);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return true;
}

// PNG is written with libpng, which cairo has already loaded for its own PNG support, so a PNG
// request needs none of the shared encoder's libraries.
std::optional<std::string> encodePng(const Picture& picture, int orientation) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    PngOutput output;
    std::vector<uint8_t> row(static_cast<size_t>(picture.width()) * 3);
    std::string exif = exifWithOrientation(orientation);
    bool written = false;
    if (info != nullptr) {
        png_set_write_fn(png, &output, appendPng, flushNothing);
        written = writePngRows(png, info, picture, exif, row.data());
    }
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (!written || output.failed) return std::nullopt;
    return std::move(output.bytes);
}

void appendToString(void* context, const void* bytes, size_t size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), size);
}

struct Added {
    Picture picture{nullptr};  // PNG: written straight from cairo's pixels
    std::vector<uint8_t> rgb;  // other formats: opaque RGB for the shared encoder
    int width = 0, height = 0;
    int orientation = 1;
    double quality = 1;
};

}  // namespace

struct PictureWriter::State {
    const TypeEntry& type;
    size_t count;
    OutFile file;
    EncodeFunction* encoder;  // null for PNG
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
    EncodeFunction* encoder = nullptr;
    if (entry->kind != Kind::Png) {
        encoder = sharedEncoder();
        if (encoder == nullptr) return std::nullopt;
    }
    auto file = OutFile::create(path);
    if (!file) return std::nullopt;
    return PictureWriter(
        std::make_unique<State>(State{*entry, count, std::move(*file), encoder, {}}));
}

void PictureWriter::add(const Picture& picture, int orientation, double quality) {
    if (picture.width() == 0 || picture.height() == 0) return;
    try {
        Added page;
        page.width = picture.width();
        page.height = picture.height();
        page.orientation = orientation;
        page.quality = quality;
        if (state_->type.kind == Kind::Png) {
            page.picture = picture;
        } else {
            page.rgb = opaqueRgb(picture);
        }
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
        if (state.type.kind == Kind::Png) {
            bytes = encodePng(state.pages[0].picture, state.pages[0].orientation);
        } else {
            std::vector<EncodePage> pages;
            for (const Added& page : state.pages) {
                pages.push_back(
                    {page.rgb.data(), page.width, page.height, page.orientation, page.quality});
            }
            std::string encoded;
            if (state.encoder(static_cast<int>(encodedKind(state.type.kind)), pages.data(),
                              pages.size(), appendToString, &encoded) == 1) {
                bytes = std::move(encoded);
            }
        }
    } catch (const std::exception&) {
        return false;
    }
    state.pages.clear();
    return bytes && state.file.write(*bytes) && state.file.commit();
}

}  // namespace tw::platform
