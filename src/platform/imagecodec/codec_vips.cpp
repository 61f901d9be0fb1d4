// The shared object that decodes and encodes pixels (see codec_api.h). Pixels are decoded and
// encoded by libvips without any of its metadata: libvips would rebuild EXIF blocks through
// libexif, which drops maker notes, so the metadata are written afterwards by the metadata layer.
// HEIC is encoded with libheif directly, which takes the EXIF block and XMP packet as they are
// (libvips' HEIC saver would rebuild the EXIF as well).
#include <fcntl.h>
#include <libheif/heif.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vips/vips8>

#include "platform/imagecodec/codec_api.h"
#include "platform/imagecodec/jpeg_join.h"
#include "platform/imagecodec/jpeg_upright.h"
#include "platform/picture/picture.h"

using vips::VError;
using vips::VImage;
using vips::VSource;

namespace tw::platform {

struct CodecPicture {
    vips::VSource source;
    std::unique_ptr<uint8_t[]> pixels;  // the decoded pixels, when decoded by us
    VImage image;  // upright; decoded as it is encoded, unless it had to be turned upright
    std::string profile;
    bool whole = false;  // held whole in memory
};

namespace {

constexpr double DEFAULT_QUALITY = 0.92;
// Rows encoded at a time when pixels are handed to libheif.
constexpr int HEIF_STRIP_ROWS = 256;

bool isGrey(VipsInterpretation interpretation) {
    return interpretation == VIPS_INTERPRETATION_B_W ||
           interpretation == VIPS_INTERPRETATION_GREY16;
}

// What each format stores: which colour spaces and whether more than 8 bits a sample.
struct FormatTraits {
    bool grey;
    bool cmyk;
    bool deep;
    bool alpha;
};

FormatTraits traitsOf(CodecFormat format) {
    switch (format) {
        case CodecFormat::Png:
            return {true, false, true, true};
        case CodecFormat::Jpeg:
            return {true, true, false, false};
        case CodecFormat::Tiff:
            return {true, true, true, true};
        default:  // GIF, WebP, HEIC
            return {false, false, false, true};
    }
}

CodecSpace sourceSpace(const VImage& image) {
    VipsInterpretation interpretation = image.interpretation();
    if (isGrey(interpretation)) return CodecSpace::Grey;
    if (interpretation == VIPS_INTERPRETATION_CMYK && image.bands() >= 4) return CodecSpace::Cmyk;
    return CodecSpace::Rgb;
}

CodecSpace spaceFor(const VImage& image, CodecFormat format) {
    if (format == CodecFormat::Gif) return CodecSpace::None;  // no room for a profile
    FormatTraits traits = traitsOf(format);
    CodecSpace space = sourceSpace(image);
    bool alpha = image.has_alpha();
    if (space == CodecSpace::Grey && !traits.grey) return CodecSpace::Rgb;
    if (space == CodecSpace::Cmyk && (!traits.cmyk || alpha)) return CodecSpace::Rgb;
    return space;
}

// The picture as `format` stores it, converted only as far as the format needs.
VImage prepared(const VImage& picture, CodecFormat format) {
    FormatTraits traits = traitsOf(format);
    CodecSpace space = spaceFor(picture, format);
    VImage image = picture;
    bool deep = image.format() == VIPS_FORMAT_USHORT && traits.deep;
    VipsInterpretation wanted = space == CodecSpace::Grey
                                    ? (deep ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                                : space == CodecSpace::Cmyk ? VIPS_INTERPRETATION_CMYK
                                : deep                      ? VIPS_INTERPRETATION_RGB16
                                                            : VIPS_INTERPRETATION_sRGB;
    if (image.interpretation() != wanted || (space == CodecSpace::Rgb && image.bands() < 3)) {
        image = image.colourspace(wanted);
    }
    VipsBandFormat sample = deep ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    if (image.format() != sample) image = image.cast(sample);
    if (image.has_alpha() && !traits.alpha) {
        double white = deep ? 65535 : 255;
        std::vector<double> background(size_t(image.bands() - 1), white);
        image = image.flatten(VImage::option()->set("background", background));
        if (image.format() != sample) image = image.cast(sample);
    }
    return image;
}

int qualityPercent(double quality) {
    if (!std::isfinite(quality)) quality = DEFAULT_QUALITY;
    return int(std::lround(std::clamp(quality, 0.01, 1.0) * 100));
}

VipsBlob* savedWithVips(const VImage& image, const CodecEncode& settings) {
    auto* options = VImage::option()->set("strip", true);
    switch (settings.format) {
        case CodecFormat::Png:
            return image.pngsave_buffer(options);
        case CodecFormat::Jpeg:
            return image.jpegsave_buffer(options->set("Q", qualityPercent(settings.quality)));
        case CodecFormat::Tiff:
            return image.tiffsave_buffer(
                options->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW));
        case CodecFormat::Gif:
            return image.gifsave_buffer(options);
        case CodecFormat::Webp:
            return image.webpsave_buffer(options->set("Q", qualityPercent(settings.quality)));
        case CodecFormat::Heic:
            break;
    }
    throw VError("no such format");
}

// Hands the encoded file straight from libvips' buffer to `sink`.
void encodeWithVips(const VImage& image, const CodecEncode& settings, CodecSink sink,
                    void* context) {
    VipsArea* area = VIPS_AREA(savedWithVips(image, settings));
    sink(context, area->data, area->length);
    vips_area_unref(area);
}

// Rows of the tallest MCU libjpeg writes (colour at half resolution).
constexpr int LARGEST_MCU_ROWS = 16;

VipsBlob* jpegOf(const VImage& image, int quality, bool subsampled, int restartInterval) {
    return image.jpegsave_buffer(VImage::option()
                                     ->set("strip", true)
                                     ->set("Q", quality)
                                     ->set("restart_interval", restartInterval)
                                     ->set("subsample_mode", subsampled
                                                                 ? VIPS_FOREIGN_SUBSAMPLE_ON
                                                                 : VIPS_FOREIGN_SUBSAMPLE_OFF));
}

std::string_view viewOf(VipsBlob* blob) {
    VipsArea* area = VIPS_AREA(blob);
    return {static_cast<const char*>(area->data), area->length};
}

// libjpeg encodes on one thread. A picture held whole in memory is encoded as two halves at once,
// each row of MCUs closed by a restart marker, and the halves joined (jpeg_join.h); the decoded
// pixels are the same as from one encoding. False when it cannot be done that way.
bool encodeJpegInHalves(const VImage& image, const CodecEncode& settings, CodecSink sink,
                        void* context) {
    int width = image.width(), height = image.height();
    int topRows = height / 2 / LARGEST_MCU_ROWS * LARGEST_MCU_ROWS;
    if (topRows == 0) return false;
    int quality = qualityPercent(settings.quality);
    // As libvips chooses by itself: colour at full resolution from quality 90 on.
    bool subsampled = image.bands() == 3 && quality < 90;
    int mcu = subsampled ? 16 : 8;
    int restartInterval = (width + mcu - 1) / mcu;  // one row of MCUs
    // A failure of libvips (a picture found damaged while it is decoded) is the caller's to
    // report; only halves that do not join are encoded again in one piece.
    auto encodeRows = [&](int top, int rows) -> VipsBlob* {
        try {
            return jpegOf(image.extract_area(0, top, width, rows), quality, subsampled,
                          restartInterval);
        } catch (const VError&) {
            return nullptr;
        }
    };
    VipsBlob* upper = nullptr;
    auto encodeUpper = [&] { upper = encodeRows(0, topRows); };
    std::thread upperThread;
    try {
        upperThread = std::thread(encodeUpper);
    } catch (const std::system_error&) {
        encodeUpper();  // no thread to be had: one after the other
    }
    VipsBlob* lower = encodeRows(topRows, height - topRows);
    if (upperThread.joinable()) upperThread.join();
    std::optional<std::string> joined;
    if (upper != nullptr && lower != nullptr) {
        joined = joinedJpeg(viewOf(upper), viewOf(lower), topRows / mcu, height);
    }
    bool encoded = upper != nullptr && lower != nullptr;
    if (upper != nullptr) vips_area_unref(VIPS_AREA(upper));
    if (lower != nullptr) vips_area_unref(VIPS_AREA(lower));
    if (!encoded) throw VError("the picture could not be encoded");
    if (!joined) return false;
    sink(context, joined->data(), joined->size());
    return true;
}

bool succeeded(heif_error error) {
    return error.code == heif_error_Ok;
}

// Everything libheif hands out for one encoding, released however it ends.
struct HeifEncoding {
    heif_context* context = heif_context_alloc();
    heif_image* image = nullptr;
    heif_encoder* encoder = nullptr;
    heif_image_handle* handle = nullptr;
    HeifEncoding() = default;
    HeifEncoding(const HeifEncoding&) = delete;
    HeifEncoding& operator=(const HeifEncoding&) = delete;
    ~HeifEncoding() {
        if (handle != nullptr) heif_image_handle_release(handle);
        if (encoder != nullptr) heif_encoder_release(encoder);
        if (image != nullptr) heif_image_release(image);
        if (context != nullptr) heif_context_free(context);
    }
};

heif_error appendBytes(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Copies the picture's rows into the interleaved plane, a strip at a time, so that a picture
// that needs converting is never held converted whole beside the plane.
bool fillPlane(const VImage& image, uint8_t* plane, int stride) {
    size_t rowBytes = size_t(image.width()) * size_t(image.bands());
    for (int top = 0; top < image.height(); top += HEIF_STRIP_ROWS) {
        int rows = std::min(HEIF_STRIP_ROWS, image.height() - top);
        size_t size = 0;
        void* strip = image.extract_area(0, top, image.width(), rows).write_to_memory(&size);
        if (size < rowBytes * size_t(rows)) {
            g_free(strip);
            return false;
        }
        for (int y = 0; y < rows; ++y) {
            std::memcpy(plane + size_t(top + y) * size_t(stride),
                        static_cast<uint8_t*>(strip) + size_t(y) * rowBytes, rowBytes);
        }
        g_free(strip);
    }
    return true;
}

std::optional<std::string> encodeHeic(const VImage& image, const CodecEncode& settings) {
    HeifEncoding e;
    if (e.context == nullptr) return std::nullopt;
    bool alpha = image.bands() == 4;
    heif_chroma chroma = alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    int width = image.width(), height = image.height();
    if (!succeeded(heif_image_create(width, height, heif_colorspace_RGB, chroma, &e.image)) ||
        !succeeded(heif_image_add_plane(e.image, heif_channel_interleaved, width, height, 8))) {
        return std::nullopt;
    }
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(e.image, heif_channel_interleaved, &stride);
    if (plane == nullptr || !fillPlane(image, plane, stride)) return std::nullopt;
    const CodecBytes& icc = settings.iccProfile;
    if (icc.size > 0 &&
        !succeeded(heif_image_set_raw_color_profile(e.image, "prof", icc.data, icc.size))) {
        return std::nullopt;
    }
    if (!succeeded(
            heif_context_get_encoder_for_format(e.context, heif_compression_HEVC, &e.encoder))) {
        return std::nullopt;
    }
    heif_encoder_set_lossy_quality(e.encoder, qualityPercent(settings.quality));
    if (!succeeded(heif_context_encode_image(e.context, e.image, e.encoder, nullptr, &e.handle))) {
        return std::nullopt;
    }
    const CodecBytes& exif = settings.exif;
    if (exif.size > 0 && !succeeded(heif_context_add_exif_metadata(e.context, e.handle, exif.data,
                                                                   int(exif.size)))) {
        return std::nullopt;
    }
    const CodecBytes& xmp = settings.xmp;
    if (xmp.size > 0 &&
        !succeeded(heif_context_add_XMP_metadata(e.context, e.handle, xmp.data, int(xmp.size)))) {
        return std::nullopt;
    }
    std::string bytes;
    heif_writer writer{1, appendBytes};
    if (!succeeded(heif_context_write(e.context, &writer, &bytes))) return std::nullopt;
    return bytes;
}

uint64_t decodedBytes(const VImage& image) {
    return uint64_t(image.width()) * uint64_t(image.height()) * uint64_t(image.bands()) *
           uint64_t(vips_format_sizeof(image.format()));
}

std::string profileOf(const VImage& image) {
    if (image.get_typeof(VIPS_META_ICC_NAME) == 0) return {};
    size_t size = 0;
    const void* data = image.get_blob(VIPS_META_ICC_NAME, &size);
    return std::string(static_cast<const char*>(data), size);
}

// A picture cut short is refused rather than completed with grey: saving it would write the damage
// over the destination, which may be the original itself.
VImage loadedFrom(const VSource& source, VipsAccess access) {
    return VImage::new_from_source(
        source, "",
        VImage::option()->set("access", access)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
}

// Whether the picture decodes whole: after a failed encoding, it tells a damaged picture (cut
// short, say) from a failure of the encoder.
bool decodes(const vips::VSource& source) {
    try {
        loadedFrom(source, VIPS_ACCESS_SEQUENTIAL).avg();
        return true;
    } catch (const VError&) {
        return false;
    }
}

int orientationOf(const VImage& image) {
    if (image.get_typeof(VIPS_META_ORIENTATION) != G_TYPE_INT) return 1;
    return image.get_int(VIPS_META_ORIENTATION);
}

// Whether the picture's orientation turns or mirrors it.
bool turned(const VImage& image) {
    int orientation = orientationOf(image);
    return orientation >= 2 && orientation <= 8;
}

bool isJpeg(const VImage& image) {
    return image.get_typeof("vips-loader") != 0 &&
           std::string_view(image.get_string("vips-loader")).starts_with("jpegload");
}

// A sideways JPEG decoded by us straight into its upright place, on two threads.
CodecPicture* uprightPicture(UprightPixels upright, const VSource& source, const VImage& loaded) {
    size_t bytes = size_t(upright.width) * size_t(upright.height) * size_t(upright.bands);
    VImage image = VImage::new_from_memory(upright.data.get(), bytes, upright.width, upright.height,
                                           upright.bands, VIPS_FORMAT_UCHAR);
    image = image.copy(VImage::option()->set(
        "interpretation", upright.bands == 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
    return new CodecPicture{source, std::move(upright.data), image, profileOf(loaded), true};
}

struct Descriptor {
    int fd;
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

CodecPicture* decode(const char* path, uint64_t maxBytes) {
    // The picture layer starts libvips and opens its loader modules when this picture needs one;
    // it also refuses what is not a regular file or not a picture.
    if (path == nullptr || !ImageSource::open(path)) return nullptr;
    Descriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) return nullptr;
    struct stat st;
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
    try {
        VSource source = VSource::new_from_descriptor(file.fd);
        VImage loaded = loadedFrom(source, VIPS_ACCESS_SEQUENTIAL);
        if (decodedBytes(loaded) > maxBytes) return nullptr;
        // The pixels are decoded while they are encoded. An upright picture is read in order and
        // never held whole; turning one upright needs it whole in memory, once.
        if (!turned(loaded)) return new CodecPicture{source, nullptr, loaded, profileOf(loaded)};
        if (isJpeg(loaded)) {
            UprightDecoding decoding = decodeJpegUpright(file.fd, orientationOf(loaded), maxBytes);
            // Not left to libvips, which completes coded pixels that end early with grey.
            if (decoding.damaged) return nullptr;
            if (decoding.pixels) return uprightPicture(std::move(*decoding.pixels), source, loaded);
        }
        // Decoded in order into memory, where damage is an error (loaded for random access,
        // libvips reports a picture cut short only as a warning and completes it with black). Once:
        // the pixels found whole are the pixels saved, even if the file is cut short meanwhile.
        VImage upright = loaded.copy_memory().autorot();
        return new CodecPicture{source, nullptr, upright, profileOf(loaded), true};
    } catch (const VError&) {
        return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

int encode(const CodecPicture* picture, const CodecEncode* settings, CodecSink sink,
           void* context) {
    if (picture == nullptr || settings == nullptr || sink == nullptr) return CODEC_NOT_ENCODED;
    try {
        VImage image = prepared(picture->image, settings->format);
        if (settings->pixelsPerMmX > 0 && settings->pixelsPerMmY > 0) {
            image = image.copy(VImage::option()
                                   ->set("xres", settings->pixelsPerMmX)
                                   ->set("yres", settings->pixelsPerMmY));
        }
        bool halves = picture->whole && settings->format == CodecFormat::Jpeg;
        if (halves && encodeJpegInHalves(image, *settings, sink, context)) return CODEC_ENCODED;
        if (settings->format != CodecFormat::Heic) {
            encodeWithVips(image, *settings, sink, context);
            return CODEC_ENCODED;
        }
        std::optional<std::string> bytes = encodeHeic(image, *settings);
        if (!bytes) return CODEC_NOT_ENCODED;
        sink(context, bytes->data(), bytes->size());
        return CODEC_ENCODED;
    } catch (const VError&) {
        return decodes(picture->source) ? CODEC_NOT_ENCODED : CODEC_UNREADABLE;
    } catch (const std::exception&) {
        return CODEC_NOT_ENCODED;
    }
}

constexpr CodecApi API = {
    decode,
    [](CodecPicture* picture) { delete picture; },
    [](const CodecPicture* picture) -> int64_t { return picture->image.width(); },
    [](const CodecPicture* picture) -> int64_t { return picture->image.height(); },
    [](const CodecPicture* picture) {
        return CodecBytes{picture->profile.data(), picture->profile.size()};
    },
    [](const CodecPicture* picture, CodecFormat format) {
        return spaceFor(picture->image, format);
    },
    encode,
};

}  // namespace

}  // namespace tw::platform

extern "C" __attribute__((visibility("default"))) const tw::platform::CodecApi* tw_imagecodec() {
    return &tw::platform::API;
}

// The type the layer calls through must be the type of what is exported.
static_assert(std::is_same_v<decltype(tw_imagecodec), tw::platform::CodecApiFunction>);
