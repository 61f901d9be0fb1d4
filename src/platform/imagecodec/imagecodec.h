// Pictures saved with metadata: the edited picture decoded from a file, and a destination that
// encodes it in a format with a property map (platform/imagemeta/image_properties.h). Pixels are
// decoded and encoded by libvips in our shared object CODEC_OBJECT (see codec_api.h), opened on
// first use; metadata are written by the metadata layer. Implemented in imagecodec_linux.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/imagemeta/image_properties.h"

namespace tw::platform {

// The most bytes one decoded copy of an edited picture may take (2 GiB: 700 million 8-bit RGB
// pixels). A picture to turn upright is held whole once; larger ones would take memory the machine
// may not have, and are refused.
constexpr uint64_t EDITED_MAX_BYTES = uint64_t(2) << 30;

// The first image of a picture file, upright (its orientation applied). Its pixels are decoded
// while a destination encodes them: an upright picture is never held whole in memory, one to turn
// is held once.
class EditedPicture {
  public:
    // No value when the file cannot be opened (not a regular file, not a picture), when one
    // decoded copy would exceed EDITED_MAX_BYTES, or when the decoder's shared object cannot be
    // opened. Damage further in the pixels shows when they are encoded.
    static std::optional<EditedPicture> decode(const std::string& path);

    int64_t width() const;
    int64_t height() const;

    struct Impl;
    explicit EditedPicture(std::shared_ptr<Impl> impl);
    const Impl& impl() const { return *impl_; }

  private:
    std::shared_ptr<Impl> impl_;
};

// A picture file to be written: one image, in the format of a type, with a property map.
class ImageDestination {
  public:
    // A destination for a picture of `type` (PNG_TYPE, JPEG_TYPE, TIFF_TYPE, GIF_TYPE, WEBP_TYPE,
    // HEIC_TYPE) at `path`. No value for another type, or when the folder of `path` is missing or
    // not writable. Nothing is written before `finalize`.
    static std::optional<ImageDestination> create(const std::string& path, const std::string& type);

    // The picture to write, with its properties. Of the property map, the format maps the format
    // has room for are written (EXIF, IPTC, XMP, Photoshop resources, JFIF header, densities),
    // the colour profile when it fits the written pixels (the picture's own first, else
    // PROPERTY_ICC_PROFILE), and kCGImageDestinationLossyCompressionQuality sets the quality of
    // JPEG, WebP and HEIC (0-1; 0.92 when absent). Top-level facts of the pixels are not written:
    // they are those of the picture. GIF holds no metadata.
    void addImage(const EditedPicture& picture, const PropertyMap& properties);

    enum class Outcome { Written, PictureUnreadable, NotWritten };

    // Encodes, writes the metadata and puts the file at `path` (replacing what was there) only
    // once it is complete and on disk; a file replaced keeps its permission bits, access control
    // list and user extended attributes (tags). A symbolic
    // link or anything else but a regular file at `path` is not replaced (NotWritten).
    // PictureUnreadable when the picture's pixels cannot be decoded (damaged, cut short);
    // NotWritten when no image was added or encoding, writing or renaming failed. Unless Written,
    // `path` is left as it was.
    Outcome finalize();

  private:
    ImageDestination(std::string path, std::string type);
    std::string path_;
    std::string type_;
    std::optional<EditedPicture> picture_;
    PropertyMap properties_;
};

}  // namespace tw::platform
