/*
 * Decodes pictures and writes them out again in another format, through a table of functions
 * looked up at run time in a loadable object. A decoded picture is shared by its copies and
 * released with the last of them. A destination is checked when created, then given a picture, and
 * its last step does the work: it settles the colour profile, encodes into memory, puts the
 * metadata in and hands the finished bytes to the output file. Without a picture added first, that
 * step writes nothing.
 */
#include "platform/imagecodec/imagecodec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <exception>

#include "platform/imagecodec/codec_api.h"
#include "platform/imagemeta/imagemeta.h"
#include "platform/imagemeta/picture_blocks.h"
#include "platform/loadable/loadable.h"
#include "platform/outfile/outfile.h"

namespace tw::platform {

namespace {

// Null when the entry function is not found; decode() then answers nullopt, as it does for a
// picture that cannot be decoded.
const CodecApi* codec() {
    auto* function = Loadable::beside(CODEC_OBJECT).function<CodecApiFunction>(CODEC_API_FUNCTION);
    return function != nullptr ? function() : nullptr;
}

struct TypeFormat {
    const char* type;
    CodecFormat format;
};

constexpr TypeFormat FORMATS[] = {
    {PNG_TYPE, CodecFormat::Png}, {JPEG_TYPE, CodecFormat::Jpeg}, {TIFF_TYPE, CodecFormat::Tiff},
    {GIF_TYPE, CodecFormat::Gif}, {WEBP_TYPE, CodecFormat::Webp}, {HEIC_TYPE, CodecFormat::Heic},
};

// Compares the text exactly, case included. create() refuses a type that is not in the table,
// which is what lets finalize() dereference the result unchecked.
std::optional<CodecFormat> formatOf(const std::string& type) {
    for (const TypeFormat& entry : FORMATS) {
        if (type == entry.type) return entry.format;
    }
    return std::nullopt;
}

// "a/b.png" gives "a" and "b.png" gives ".". For "/b.png" the slash is kept, as cutting before it
// would leave an empty path.
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

constexpr double DEFAULT_QUALITY = 0.92;

// A missing, non-numeric, infinite or NaN quality falls back to the default; a finite number is
// passed on as it is, whatever its range.
double qualityIn(const PropertyMap& properties) {
    if (!properties.contains(kCGImageDestinationLossyCompressionQuality)) return DEFAULT_QUALITY;
    const PropertyMap& quality = properties[kCGImageDestinationLossyCompressionQuality];
    if (!quality.is_number() || !std::isfinite(quality.get<double>())) return DEFAULT_QUALITY;
    return quality.get<double>();
}

// This and bytesOf() only borrow: the owner of the bytes has to outlive the result.
std::string_view viewOf(CodecBytes bytes) {
    return {bytes.data, bytes.size};
}

CodecBytes bytesOf(std::string_view bytes) {
    return {bytes.data(), bytes.size()};
}

// False for a profile of any other colour space too, so finalize() then leaves that profile out.
bool fits(std::string_view profile, CodecSpace space) {
    std::string colourSpace = blocks::readIccFacts(profile).colourSpace;
    return (space == CodecSpace::Rgb && colourSpace == "RGB") ||
           (space == CodecSpace::Grey && colourSpace == "Gray") ||
           (space == CodecSpace::Cmyk && colourSpace == "CMYK");
}

// Room kept after the encoded pixels for the metadata blocks put before them, so that adding them
// moves the bytes within the one buffer.
constexpr size_t METADATA_ROOM = 1u << 20;

// Called by the encoder with each piece of output; `context` is the string finalize() hands to
// encode().
void appendTo(void* context, const void* bytes, size_t size) {
    auto& encoded = *static_cast<std::string*>(context);
    encoded.reserve(encoded.size() + size + METADATA_ROOM);
    encoded.append(static_cast<const char*>(bytes), size);
}

}  // namespace

// Owns the decoded picture. Copying is forbidden because two owners would release the same picture
// twice; copies of EditedPicture share one Impl instead.
struct EditedPicture::Impl {
    const CodecApi* api;
    CodecPicture* picture;
    Impl(const CodecApi* codecApi, CodecPicture* decoded) : api(codecApi), picture(decoded) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { api->release(picture); }
};

EditedPicture::EditedPicture(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::optional<EditedPicture> EditedPicture::decode(const std::string& path) {
    const CodecApi* api = codec();
    if (api == nullptr) return std::nullopt;
    CodecPicture* picture = api->decode(path.c_str(), EDITED_MAX_BYTES);
    if (picture == nullptr) return std::nullopt;
    return EditedPicture(std::make_shared<Impl>(api, picture));
}

int64_t EditedPicture::width() const {
    return impl_->api->width(impl_->picture);
}

int64_t EditedPicture::height() const {
    return impl_->api->height(impl_->picture);
}

ImageDestination::ImageDestination(std::string path, std::string type)
    : path_(std::move(path)), type_(std::move(type)) {}

std::optional<ImageDestination> ImageDestination::create(const std::string& path,
                                                         const std::string& type) {
    // A path ending in a slash names a folder, so there is no file name to write to.
    if (!formatOf(type) || path.empty() || path.back() == '/') return std::nullopt;
    // Only checked here: the file is made under a hidden name once the picture is encoded, so
    // that a job stopped while encoding leaves nothing behind.
    std::string folder = folderOf(path);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    // Making an entry in a folder takes both write and search permission on it.
    if (access(folder.c_str(), W_OK | X_OK) != 0) return std::nullopt;
    return ImageDestination(path, type);
}

// Replaces whatever was added before, so one picture at most is written: the last.
void ImageDestination::addImage(const EditedPicture& picture, const PropertyMap& properties) {
    picture_ = picture;
    properties_ = properties;
}

// PictureUnreadable is kept for the one code with which the encoder says so; other failures,
// exceptions included, come out as NotWritten.
ImageDestination::Outcome ImageDestination::finalize() {
    if (!picture_) return Outcome::NotWritten;
    const EditedPicture::Impl& edited = picture_->impl();
    CodecFormat format = *formatOf(type_);
    // A copy, as the colour profile is changed below while the properties stay as they were added.
    PropertyMap properties = properties_;
    try {
        // The profile that describes the written pixels: the picture's own, else the one the
        // properties carry, and none when neither fits the colour space they are written in.
        CodecSpace space = edited.api->space(edited.picture, format);
        std::string_view own = viewOf(edited.api->profile(edited.picture));
        std::optional<std::string> given = colourProfile(properties);
        // Borrows from the picture or from `given`, so `given` must stay in scope for as long as
        // this view is used.
        std::string_view profile;
        if (!own.empty() && fits(own, space)) {
            profile = own;
        } else if (given && fits(*given, space)) {
            profile = *given;
        }
        setColourProfile(properties, profile);

        EncoderMetadata metadata = encoderMetadata(type_, properties);
        // The settings point into `metadata`, which therefore has to live until encode() returns.
        CodecEncode settings{format,
                             qualityIn(properties),
                             metadata.pixelsPerMmX,
                             metadata.pixelsPerMmY,
                             bytesOf(metadata.iccProfile),
                             bytesOf(metadata.exif),
                             bytesOf(metadata.xmp)};
        std::string encoded;
        int encoding = edited.api->encode(edited.picture, &settings, appendTo, &encoded);
        if (encoding == CODEC_UNREADABLE) return Outcome::PictureUnreadable;
        if (encoding != CODEC_ENCODED) return Outcome::NotWritten;
        // Moved rather than copied, so that the room reserved by appendTo() goes along with the
        // bytes.
        auto bytes = embedMetadata(std::move(encoded), type_, properties);
        if (!bytes) return Outcome::NotWritten;
        auto file = OutFile::create(path_);
        // The order matters: the commit is reached only after a successful write, so a failed
        // write never gets as far as replacing the file at the path.
        bool written = file && file->write(*bytes) && file->commitReplacing();
        return written ? Outcome::Written : Outcome::NotWritten;
    } catch (const std::exception&) {
        return Outcome::NotWritten;
    }
}

}  // namespace tw::platform
