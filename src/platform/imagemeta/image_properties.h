// The image property map: what the picture reader reports for one image of a picture file and the
// picture writer accepts, as a map from property key to value. Values are numbers, strings,
// booleans, arrays, nested maps (the format maps below) and stored tag values.
//
// A stored tag value is a binary value whose subtype names how its bytes are laid out; it is what
// the file held, kept so that writing it back gives the same tag. Code outside the imagemeta layer
// never looks inside one: it only moves, keeps or removes it. Any other value placed in a format
// map (a number, a string, an array of numbers) is written with the tag's usual type.
#pragma once

#include <nlohmann/json.hpp>

namespace tw::platform {

using PropertyMap = nlohmann::json;

// Format maps at the top level of the property map. Inside each, keys are tag names ("Make",
// "ExposureTime", "GPSLatitude"); the tags of an EXIF block are split by the directory that holds
// them, as the property model of picture readers does.
inline constexpr const char* kCGImagePropertyTIFFDictionary = "{TIFF}";  // the first directory
inline constexpr const char* kCGImagePropertyExifDictionary = "{Exif}";  // shooting data
inline constexpr const char* kCGImagePropertyGPSDictionary = "{GPS}";
// IPTC datasets, keyed "Record.Dataset" ("Application2.Caption"); a dataset that occurs more than
// once (keywords) holds an array of its values, in file order.
inline constexpr const char* kCGImagePropertyIPTCDictionary = "{IPTC}";
// Auxiliary EXIF: the lens, serial numbers and firmware that XMP's "aux" namespace records.
inline constexpr const char* kCGImagePropertyExifAuxDictionary = "{ExifAux}";
inline constexpr const char* kCGImagePropertyPNGDictionary = "{PNG}";
inline constexpr const char* kCGImagePropertyJFIFDictionary = "{JFIF}";
inline constexpr const char* kCGImagePropertyGIFDictionary = "{GIF}";
// Photoshop image resources other than the IPTC block, keyed by resource number ("1005").
inline constexpr const char* PROPERTY_8BIM_DICTIONARY = "{8BIM}";
// Maker notes: each maker-note group is a map of its own, "{Maker" + group + "}" ("{MakerCanon}",
// "{MakerNikon3}"); "{MakerNote}" holds where and in which byte order the note was stored.
inline constexpr const char* PROPERTY_MAKER_PREFIX = "{Maker";
// The interoperability directory of an EXIF block (DCF index and version).
inline constexpr const char* PROPERTY_INTEROP_DICTIONARY = "{ExifInterop}";
// XMP properties other than the auxiliary ones, keyed "prefix.path" as XMP tools name them
// ("dc.creator", "exif.GPSLatitude", "iptc.CreatorContactInfo/Iptc4xmpCore:CiAdrCity").
inline constexpr const char* PROPERTY_XMP_DICTIONARY = "{XMP}";

// Top-level facts of the image.
inline constexpr const char* kCGImagePropertyOrientation = "Orientation";  // EXIF 1-8
inline constexpr const char* kCGImagePropertyPixelWidth = "PixelWidth";    // as stored
inline constexpr const char* kCGImagePropertyPixelHeight = "PixelHeight";
inline constexpr const char* kCGImagePropertyProfileName = "ProfileName";  // colour profile's name
inline constexpr const char* kCGImagePropertyColorModel = "ColorModel";    // "RGB", "Gray", "CMYK"
inline constexpr const char* kCGImagePropertyDepth = "Depth";              // bits a component
inline constexpr const char* kCGImagePropertyHasAlpha = "HasAlpha";
// The colour profile itself (ICC bytes, a binary value): the pixels' colour space.
inline constexpr const char* PROPERTY_ICC_PROFILE = "ICCProfile";

// Keys inside the format maps that the commands read or set.
inline constexpr const char* kCGImagePropertyTIFFMake = "Make";
inline constexpr const char* kCGImagePropertyTIFFModel = "Model";
inline constexpr const char* kCGImagePropertyTIFFArtist = "Artist";
inline constexpr const char* kCGImagePropertyTIFFHostComputer = "HostComputer";
inline constexpr const char* kCGImagePropertyTIFFSoftware = "Software";
inline constexpr const char* kCGImagePropertyTIFFImageDescription = "ImageDescription";
inline constexpr const char* kCGImagePropertyTIFFCopyright = "Copyright";
inline constexpr const char* kCGImagePropertyTIFFXResolution = "XResolution";
inline constexpr const char* kCGImagePropertyTIFFYResolution = "YResolution";
inline constexpr const char* kCGImagePropertyTIFFResolutionUnit = "ResolutionUnit";
inline constexpr const char* kCGImagePropertyTIFFOrientation = "Orientation";
inline constexpr const char* kCGImagePropertyExifPixelXDimension = "PixelXDimension";
inline constexpr const char* kCGImagePropertyExifPixelYDimension = "PixelYDimension";
inline constexpr const char* kCGImagePropertyExifColorSpace = "ColorSpace";

// XMP mirrors of the orientation and of the EXIF pixel dimensions.
inline constexpr const char* PROPERTY_XMP_ORIENTATION = "tiff.Orientation";
inline constexpr const char* PROPERTY_XMP_PIXEL_X_DIMENSION = "exif.PixelXDimension";
inline constexpr const char* PROPERTY_XMP_PIXEL_Y_DIMENSION = "exif.PixelYDimension";

// The compression quality a writer uses for lossy formats (0-1), given with the properties.
inline constexpr const char* kCGImageDestinationLossyCompressionQuality = "LossyCompressionQuality";

// Uniform type identifiers of the formats the picture writer writes.
inline constexpr const char* PNG_TYPE = "public.png";
inline constexpr const char* JPEG_TYPE = "public.jpeg";
inline constexpr const char* TIFF_TYPE = "public.tiff";
inline constexpr const char* HEIC_TYPE = "public.heic";
inline constexpr const char* GIF_TYPE = "com.compuserve.gif";
inline constexpr const char* WEBP_TYPE = "org.webmproject.webp";

}  // namespace tw::platform
