// The parts of picture files that exiv2 does not read for us: a JPEG's JFIF header, Photoshop
// resources and frame header, a PNG's header and density, a GIF's screen and loop count, and the
// name and colour space of an ICC profile. Readers take the file through a ByteReader, so that a
// file is read only as far as its headers go; every length in the file is checked against what is
// there, and a damaged block is left out rather than guessed at.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::platform::blocks {

// Reads up to `size` bytes at `offset`; fewer (or none) past the end of the file or on an error.
using ByteReader = std::function<std::string(uint64_t offset, size_t size)>;

// A ByteReader over bytes in memory.
ByteReader memoryReader(std::string_view bytes);

struct JfifHeader {
    int majorVersion = 1;
    int minorVersion = 1;
    int densityUnit = 0;  // 0 none (an aspect ratio), 1 dots per inch, 2 dots per centimetre
    int xDensity = 1;
    int yDensity = 1;
};

struct JpegBlocks {
    std::optional<JfifHeader> jfif;
    // The Photoshop resource block (the APP13 "Photoshop 3.0" segments joined, without their
    // identifier), empty when there is none or it is larger than PHOTOSHOP_BLOCK_MAX.
    std::string photoshop;
    int precision = 0;   // bits a sample, from the frame header; 0 when none was found
    int components = 0;  // samples a pixel
};

// The most Photoshop resource bytes kept from one picture. Photoshop never writes more than a few
// hundred kilobytes; a larger block is left out (its IPTC is still read by exiv2).
constexpr size_t PHOTOSHOP_BLOCK_MAX = 16u << 20;

// Reads the segments of a JPEG up to its first scan.
JpegBlocks readJpegBlocks(const ByteReader& read);

// One Photoshop image resource.
struct PhotoshopResource {
    std::string signature;  // "8BIM" for nearly all
    uint16_t id = 0;
    std::string name;  // usually empty
    std::string data;
};

// Photoshop resource numbers with a meaning here.
constexpr uint16_t PHOTOSHOP_IPTC = 0x0404;           // the IPTC datasets (exiv2 reads them)
constexpr uint16_t PHOTOSHOP_THUMBNAIL_OLD = 0x0409;  // thumbnails of the stored picture
constexpr uint16_t PHOTOSHOP_THUMBNAIL = 0x040C;
constexpr uint16_t PHOTOSHOP_IPTC_DIGEST = 0x0425;  // a checksum of the IPTC resource

// The resources of a Photoshop resource block, in order; stops at the first damaged one.
std::vector<PhotoshopResource> photoshopResources(std::string_view block);
// A Photoshop resource block holding `resources`.
std::string photoshopBlock(const std::vector<PhotoshopResource>& resources);

// `jpeg` (a whole JPEG file) with its JFIF header replaced by `jfif` (or left as it was when
// `jfif` is empty) and with `photoshop` (a resource block, may be empty) added as APP13 segments
// after the headers. No value when `jpeg` does not start like a JPEG.
std::optional<std::string> withJpegBlocks(std::string_view jpeg,
                                          const std::optional<JfifHeader>& jfif,
                                          std::string_view photoshop);

// The metadata segments (APP0 to APP15 and comments) that follow the start of a JPEG, as they
// stand, up to its first other segment; empty when there are none or it is not a JPEG.
std::string jpegMetadataSegments(std::string_view jpeg);
// Replaces the metadata segments at the start of `jpeg` (a whole JPEG file, changed in place) by
// `segments`. False, and `jpeg` left as it was, when it does not start like a JPEG.
bool replaceJpegMetadataSegments(std::string& jpeg, std::string_view segments);

// The smallest whole JPEG (1 x 1 grey) and PNG (1 x 1 grey): carriers into which metadata writers
// write, so that only the metadata are then moved into the real file.
std::string_view smallestJpeg();
std::string_view smallestPng();

struct PngFacts {
    int bitDepth = 0;  // 0 when the header could not be read
    int colourType = 0;
    bool transparency = false;                                    // a tRNS chunk
    std::optional<std::pair<uint32_t, uint32_t>> pixelsPerMetre;  // pHYs in metres
};

// Reads the chunks of a PNG up to its image data.
PngFacts readPngFacts(const ByteReader& read);

struct GifFacts {
    int width = 0;  // the logical screen; 0 when the header could not be read
    int height = 0;
    bool globalColourTable = false;
    std::optional<int> loopCount;  // from the NETSCAPE2.0 extension
    std::string xmp;               // an XMP packet, from the "XMP DataXMP" extension
};

// The largest XMP packet read from a GIF; a larger one is left out.
constexpr size_t GIF_XMP_MAX = 8u << 20;

// Reads a GIF's screen descriptor and the extensions before its first image.
GifFacts readGifFacts(const ByteReader& read);

// `png` (a whole PNG file) with a chunk of `type` holding `data` added right after its header
// chunk. No value when `png` does not start like a PNG.
std::optional<std::string> withPngChunk(std::string_view png, std::string_view type,
                                        std::string_view data);
// The chunks between a PNG's header chunk and its first image data, as they stand.
std::string pngChunksBeforeData(std::string_view png);
// Adds `chunks` (whole chunks) right after the header chunk of `png` (a whole PNG file, changed in
// place). False, and `png` left as it was, when it does not start like a PNG.
bool insertPngChunks(std::string& png, std::string_view chunks);

// The metadata items of a HEIF file (HEIC, AVIF): exiv2 0.27 misreads the item locations of
// many of them (those with a grid or item data of their own) and then finds no EXIF.
struct HeifMetadata {
    std::string exif;  // the TIFF structure (from its byte-order mark on); empty when none
    std::string xmp;   // the XMP packet; empty when none
};

// The most bytes read for one metadata item; a larger one is left out.
constexpr size_t HEIF_ITEM_MAX = 8u << 20;

HeifMetadata readHeifMetadata(const ByteReader& read);

// The largest block of a PNG, WebP or TIFF that exiv2 would parse as XMP or text: PNG text
// chunks, the WebP XMP chunk, the TIFF XMLPacket tag of the first directory. 0 for other formats
// (JPEG holds at most 64 kB of XMP). Parsing XMP takes about 25 times its size in memory, so
// the reader refuses pictures whose block is over XMP_BLOCK_MAX before exiv2 sees them.
uint64_t largestXmpBlock(const ByteReader& read);
constexpr uint64_t XMP_BLOCK_MAX = 8u << 20;

struct IccFacts {
    std::string colourSpace;  // "RGB", "Gray", "CMYK", "Lab" or empty
    std::string description;  // the profile's name in UTF-8, empty when it has none
};

IccFacts readIccFacts(std::string_view profile);

}  // namespace tw::platform::blocks
