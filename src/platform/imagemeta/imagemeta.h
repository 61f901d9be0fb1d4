// Picture metadata: the image property map of a picture file, read from its headers and metadata
// blocks without decoding pixels, and written back into a freshly encoded picture. Implemented
// with exiv2 in imagemeta_linux.cpp (EXIF, IPTC, XMP, colour profiles) and our own readers of the
// few blocks exiv2 leaves alone (JFIF, Photoshop resources, PNG density) in picture_blocks.cpp.
//
// Where each map comes from: "{TIFF}" the first EXIF directory, "{Exif}" the EXIF directory,
// "{GPS}" the GPS directory, "{ExifInterop}" the interoperability directory, "{Maker...}" the
// maker-note groups exiv2 decodes (a maker note it cannot decode stays whole as "MakerNote" in
// "{Exif}"), "{IPTC}" the IPTC datasets, "{ExifAux}" and "{XMP}" the XMP packet, "{8BIM}" the
// Photoshop resources of a JPEG (APP13) or TIFF, "{JFIF}" a JPEG's JFIF header, "{PNG}" a PNG's
// density, "{GIF}" a GIF's screen and loop count. Tags that lay out the file (strip offsets, the
// pointers between directories, sample formats) and the EXIF thumbnail are not part of the map:
// they describe the stored pixels, which a writer makes anew.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/imagemeta/image_properties.h"

namespace tw::platform {

struct PictureMetadata {
    std::string type;        // uniform type identifier of the file's format
    PropertyMap properties;  // of the first image (the first page of a TIFF, the first frame)
};

// Opens the picture at `path` and reads the property map of its first image. No value when the
// path is not a regular file, the file is in no picture format the reader knows, or it holds an
// XMP block too large to read in bounded memory (blocks::XMP_BLOCK_MAX). Metadata too damaged to
// read at all (an EXIF block that points outside itself) are left out: the picture then has the
// properties of its headers alone.
std::optional<PictureMetadata> readPictureMetadata(const std::string& path);
// The same for a picture file held in memory.
std::optional<PictureMetadata> readPictureMetadata(std::string_view bytes);

// The colour profile (ICC bytes) that `properties` carry, or none.
std::optional<std::string> colourProfile(const PropertyMap& properties);
// Makes `properties` carry `icc` as their colour profile; an empty `icc` removes it.
void setColourProfile(PropertyMap& properties, std::string_view icc);

// What a pixel encoder must itself put into a picture of `type` made with `properties`, for
// what cannot be written into the encoded file afterwards.
struct EncoderMetadata {
    std::string iccProfile;   // HEIC: the colour profile; empty for others
    double pixelsPerMmX = 0;  // the density to store; 0 when the properties state none
    double pixelsPerMmY = 0;
    std::string exif;  // HEIC: the EXIF block (TIFF header first); empty for others
    std::string xmp;   // HEIC: the XMP packet; empty for others
};
EncoderMetadata encoderMetadata(const std::string& type, const PropertyMap& properties);

// The picture `encoded` (a file of `type`, fresh from the encoder) with the metadata of
// `properties` written into it: EXIF, IPTC, XMP, Photoshop resources and JFIF header as the
// format has room for them. HEIC gets its metadata from the encoder and GIF keeps none: both are
// returned as they are. No value when the metadata cannot be written.
std::optional<std::string> embedMetadata(std::string encoded, const std::string& type,
                                         const PropertyMap& properties);

}  // namespace tw::platform
