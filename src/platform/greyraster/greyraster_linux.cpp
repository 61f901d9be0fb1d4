// Grey rendering on Linux, over libvips. Pictures are kept in memory so that any region can be read
// in any order (the ink measure walks bands top-down, the unexplained-ink test jumps to regions).
#include "platform/greyraster/greyraster.h"

#include <vips/vips8>

#include <algorithm>
#include <cstring>

namespace tw::platform {

using vips::VError;
using vips::VImage;

// Keeps the libvips type out of the header. Copies of a GreyRaster share one Image through the
// shared pointer, so they read the same pixels.
struct GreyRaster::Image {
    VImage image;
};

namespace {

// The library is started on the first call, once even when several threads arrive together. The
// outcome is remembered, so a failed start is not tried again and every later picture is refused
// too.
bool vipsStarted() {
    static const bool started = VIPS_INIT("tamberwick-helper") == 0;
    return started;
}

bool greyFamily(VipsInterpretation interpretation) {
    return interpretation == VIPS_INTERPRETATION_B_W ||
           interpretation == VIPS_INTERPRETATION_GREY16;
}

VipsBandFormat bandFormatOf(SampleType type) {
    switch (type) {
        case SampleType::UChar:
            return VIPS_FORMAT_UCHAR;
        case SampleType::UShort:
            return VIPS_FORMAT_USHORT;
        case SampleType::Float:
            return VIPS_FORMAT_FLOAT;
    }
    return VIPS_FORMAT_UCHAR;
}

VipsInterpretation interpretationOf(SampleType type, Colours colours) {
    switch (colours) {
        case Colours::Grey:
            return type == SampleType::UShort ? VIPS_INTERPRETATION_GREY16
                                              : VIPS_INTERPRETATION_B_W;
        // Floating point RGB is tagged scRGB, whose channels are linear light with 1.0 as white,
        // so eightBit converts it instead of merely clipping it.
        case Colours::Rgb:
            if (type == SampleType::UShort) return VIPS_INTERPRETATION_RGB16;
            return type == SampleType::Float ? VIPS_INTERPRETATION_scRGB : VIPS_INTERPRETATION_sRGB;
        case Colours::Cmyk:
            return VIPS_INTERPRETATION_CMYK;
    }
    return VIPS_INTERPRETATION_MULTIBAND;
}

bool bandsFit(int64_t bands, Colours colours) {
    switch (colours) {
        case Colours::Grey:
            return bands == 1 || bands == 2;
        case Colours::Rgb:
            return bands == 3 || bands == 4;
        case Colours::Cmyk:
            return bands == 4 || bands == 5;
    }
    return false;
}

// The picture as 8-bit grey or sRGB samples, alpha still attached.
VImage eightBit(VImage image) {
    // The interpretation is guessed from format and bands as well as the stored tag, since a tag
    // may not fit the samples it comes with.
    VipsInterpretation interpretation = image.guess_interpretation();
    bool grey = greyFamily(interpretation);
    bool ready =
        image.format() == VIPS_FORMAT_UCHAR && (grey || interpretation == VIPS_INTERPRETATION_sRGB);
    if (!ready)
        image = image.colourspace(grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    // 16-bit samples keep their top byte; anything else is clipped into 0 to 255.
    bool shift = image.format() == VIPS_FORMAT_USHORT;
    // With the shift, a 16-bit 0x8000 becomes 0x80 (128); a plain cast would clip it, and every
    // other value above 255, to white.
    if (image.format() != VIPS_FORMAT_UCHAR) {
        image = image.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", shift));
    }
    return image;
}

// Grey of each pixel of packed 8-bit samples: the band itself, or the mean of the first three.
void meanOfColours(const uint8_t* samples, int64_t bands, int64_t pixels, uint8_t* out) {
    // Stepping by the band count skips a second band if there is one.
    if (bands < 3) {
        for (int64_t i = 0; i < pixels; ++i)
            out[i] = samples[i * bands];
        return;
    }
    for (int64_t i = 0; i < pixels; ++i) {
        const uint8_t* p = samples + i * bands;
        // The sum is at most 765, so the mean fits a byte; 10, 20 and 32 give 62 / 3 = 20.
        out[i] = uint8_t((unsigned(p[0]) + p[1] + p[2]) / 3);
    }
}

// libvips works lazily, so this is where a file's pixels are really decoded. A failure then throws
// VError, which is why the callers keep this call inside their try blocks.
std::optional<VImage> inMemory(const VImage& image) {
    VImage copy = image.copy_memory();
    if (!vips_image_get_data(copy.get_image())) return std::nullopt;
    return copy;
}

}  // namespace

std::optional<GreyRaster> GreyRaster::load(const std::string& path, int64_t maxPixels) {
    if (!vipsStarted()) return std::nullopt;
    try {
        auto image = VImage::new_from_file(path.c_str(),
                                           VImage::option()->set("access", VIPS_ACCESS_RANDOM));
        // Only the header has been needed so far. The product is taken in 64 bits because two int
        // sides can overflow: 50000 by 50000 is 2.5 billion pixels.
        if (int64_t(image.width()) * image.height() > maxPixels) return std::nullopt;
        auto held = inMemory(image);
        if (!held) return std::nullopt;
        return GreyRaster(std::make_shared<Image>(Image{*held}));
    } catch (const VError&) {
        return std::nullopt;
    }
}

std::optional<GreyRaster> GreyRaster::share(_VipsImage* image) {
    if (!image || !vipsStarted()) return std::nullopt;
    try {
        // NOSTEAL makes the wrapper take a reference of its own. Without it the wrapper's end
        // would drop the caller's reference and could free a picture still in use there.
        auto held = inMemory(VImage(image, vips::NOSTEAL));
        if (!held) return std::nullopt;
        return GreyRaster(std::make_shared<Image>(Image{*held}));
    } catch (const VError&) {
        return std::nullopt;
    }
}

std::optional<GreyRaster> GreyRaster::fromSamples(const void* data, size_t size, int64_t width,
                                                  int64_t height, int64_t bands, SampleType type,
                                                  Colours colours) {
    if (!data || width <= 0 || height <= 0 || !bandsFit(bands, colours) || !vipsStarted()) {
        return std::nullopt;
    }
    VipsBandFormat format = bandFormatOf(type);
    auto sampleSize = uint64_t(vips_format_sizeof(format));
    // Sides below 2^32, at most 5 bands and at most 4 bytes a sample keep the 128-bit product
    // below from wrapping round to a matching size. A 10 by 4 RGB picture of 16-bit samples must
    // have 10 * 4 * 3 * 2 = 240 bytes.
    if (uint64_t(width) > UINT32_MAX || uint64_t(height) > UINT32_MAX) return std::nullopt;
    if ((unsigned __int128)(width)*uint64_t(height) * uint64_t(bands) * sampleSize != size) {
        return std::nullopt;
    }
    // The samples are copied, so the caller may free `data` once this returns.
    VipsImage* raw =
        vips_image_new_from_memory_copy(data, size, int(width), int(height), int(bands), format);
    if (!raw) return std::nullopt;
    try {
        // The wrapper takes over the reference to `raw` and releases it on every way out, also
        // when a later step throws.
        VImage image(raw);
        // Raw memory says nothing of what its bands mean. The tag set here is what eightBit and
        // samples() go by; the sample values stay as they are.
        image =
            image.copy(VImage::option()->set("interpretation", interpretationOf(type, colours)));
        auto held = inMemory(image);
        if (!held) return std::nullopt;
        return GreyRaster(std::make_shared<Image>(Image{*held}));
    } catch (const VError&) {
        return std::nullopt;
    }
}

int64_t GreyRaster::width() const {
    return image_->image.width();
}

int64_t GreyRaster::height() const {
    return image_->image.height();
}

std::optional<RasterSamples> GreyRaster::samples() const {
    VImage image = image_->image;
    if (image.format() != VIPS_FORMAT_UCHAR) return std::nullopt;
    VipsInterpretation interpretation = image.guess_interpretation();
    int64_t bands = image.bands();
    bool grey = interpretation == VIPS_INTERPRETATION_B_W && bands <= 2;
    // The band count alone would not do: 8-bit CMYK has four bands as well and is kept out by its
    // interpretation.
    bool rgb = interpretation == VIPS_INTERPRETATION_sRGB && (bands == 3 || bands == 4);
    if (!grey && !rgb) return std::nullopt;
    // The pointer leads into the held picture and is valid only while a GreyRaster sharing that
    // picture lives.
    auto data = static_cast<const uint8_t*>(vips_image_get_data(image.get_image()));
    if (!data) return std::nullopt;
    auto bytesPerRow = int64_t(VIPS_IMAGE_SIZEOF_LINE(image.get_image()));
    return RasterSamples{data, size_t(bytesPerRow * image.height()), bands, bytesPerRow};
}

bool GreyRaster::renderGrey(int64_t left, int64_t top, int64_t width, int64_t height,
                            uint8_t* out) const {
    const VImage& image = image_->image;
    if (!out || width <= 0 || height <= 0 || left < 0 || top < 0) return false;
    // Subtracting avoids the overflow that left + width could have. In a picture 100 wide, left 90
    // with width 20 is refused, as 90 > 80. Passing this test also means that the four values fit
    // the int casts below.
    if (left > image.width() - width || top > image.height() - height) return false;
    try {
        // The region is cut out before the conversion, so the cost follows its size and not that
        // of the picture.
        VImage region = eightBit(image.extract_area(int(left), int(top), int(width), int(height)));
        // Flattening comes after the conversion to 8 bits, where 255 is white and full alpha. A
        // fully transparent pixel turns white, whatever its colour, and the alpha band is gone
        // afterwards.
        if (region.has_alpha()) {
            region = region.flatten(VImage::option()->set("background", 255.0));
        }
        size_t size = 0;
        // The pending steps run here, into a new buffer that belongs to this function and must go
        // back through g_free. Nothing between here and that call throws, so it is reached
        // whenever there is a buffer.
        auto* samples = static_cast<uint8_t*>(region.write_to_memory(&size));
        if (!samples) return false;
        int64_t bands = region.bands();
        // meanOfColours trusts the counts it is given, so a buffer of another size must not reach
        // it; `out` is then left untouched. Otherwise `out` receives width * height bytes and must
        // have room for them.
        bool complete = size == size_t(width * height * bands);
        if (complete) meanOfColours(samples, bands, width * height, out);
        g_free(samples);
        return complete;
    } catch (const VError&) {
        return false;
    }
}

}  // namespace tw::platform
