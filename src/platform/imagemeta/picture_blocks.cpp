#include "platform/imagemeta/picture_blocks.h"

#include <zlib.h>

#include <algorithm>

namespace tw::platform::blocks {

namespace {

uint32_t bigEndian(std::string_view bytes, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = (value << 8) | uint8_t(bytes[at + i]);
    return value;
}

uint32_t littleEndian16(std::string_view bytes, size_t at) {
    return uint8_t(bytes[at]) | (uint32_t(uint8_t(bytes[at + 1])) << 8);
}

void appendBigEndian(std::string& out, uint32_t value, size_t width) {
    for (size_t i = width; i-- > 0;)
        out.push_back(char((value >> (8 * i)) & 0xff));
}

// A marker's segment, as the JPEG walk meets it.
struct Segment {
    uint8_t marker = 0;
    uint64_t start = 0;   // of the marker
    uint64_t length = 0;  // of the payload
};

constexpr uint8_t JPEG_SOI = 0xD8;
constexpr uint8_t JPEG_EOI = 0xD9;
constexpr uint8_t JPEG_SOS = 0xDA;
constexpr uint8_t JPEG_APP0 = 0xE0;
constexpr uint8_t JPEG_APP13 = 0xED;
constexpr std::string_view JFIF_ID("JFIF\0", 5);
constexpr std::string_view PHOTOSHOP_ID("Photoshop 3.0\0", 14);
constexpr std::string_view PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);
// No JPEG has more segments before its first scan; a file that claims to is not read further.
constexpr int JPEG_SEGMENTS_MAX = 100000;
// The largest payload of one segment (its length field counts itself).
constexpr size_t JPEG_SEGMENT_PAYLOAD_MAX = 0xFFFF - 2;

bool isFrameHeader(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool standalone(uint8_t marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// Calls `visit` for each segment before the first scan; stops when it returns false.
template <typename Visit>
void walkJpeg(const ByteReader& read, Visit visit) {
    std::string head = read(0, 2);
    if (head.size() != 2 || uint8_t(head[0]) != 0xFF || uint8_t(head[1]) != JPEG_SOI) return;
    uint64_t at = 2;
    for (int count = 0; count < JPEG_SEGMENTS_MAX; ++count) {
        std::string bytes = read(at, 4);
        // Fill bytes (0xFF) may pad the space before a marker.
        while (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFF) {
            bytes = read(++at, 4);
        }
        if (bytes.size() < 2 || uint8_t(bytes[0]) != 0xFF) return;
        uint8_t marker = uint8_t(bytes[1]);
        if (marker == JPEG_SOS || marker == JPEG_EOI) return;
        if (standalone(marker)) {
            at += 2;
            continue;
        }
        if (bytes.size() < 4) return;
        uint32_t length = bigEndian(bytes, 2, 2);
        if (length < 2) return;
        if (!visit(Segment{marker, at, length - 2u})) return;
        at += 2 + length;
    }
}

std::optional<JfifHeader> jfifHeader(std::string_view payload) {
    if (payload.size() < JFIF_ID.size() + 7 || payload.substr(0, JFIF_ID.size()) != JFIF_ID) {
        return std::nullopt;
    }
    size_t at = JFIF_ID.size();
    JfifHeader jfif;
    jfif.majorVersion = uint8_t(payload[at]);
    jfif.minorVersion = uint8_t(payload[at + 1]);
    jfif.densityUnit = uint8_t(payload[at + 2]);
    jfif.xDensity = int(bigEndian(payload, at + 3, 2));
    jfif.yDensity = int(bigEndian(payload, at + 5, 2));
    return jfif;
}

std::string jfifSegment(const JfifHeader& jfif) {
    std::string payload(JFIF_ID);
    payload.push_back(char(jfif.majorVersion & 0xff));
    payload.push_back(char(jfif.minorVersion & 0xff));
    payload.push_back(char(jfif.densityUnit & 0xff));
    appendBigEndian(payload, uint32_t(std::clamp(jfif.xDensity, 1, 0xFFFF)), 2);
    appendBigEndian(payload, uint32_t(std::clamp(jfif.yDensity, 1, 0xFFFF)), 2);
    payload.append(2, '\0');  // no thumbnail
    std::string segment = {char(0xFF), char(JPEG_APP0)};
    appendBigEndian(segment, uint32_t(payload.size() + 2), 2);
    return segment + payload;
}

// APP13 segments carrying `block`, split where the segment size limit falls (readers join them).
std::string photoshopSegments(std::string_view block) {
    std::string segments;
    const size_t room = JPEG_SEGMENT_PAYLOAD_MAX - PHOTOSHOP_ID.size();
    for (size_t at = 0; at < block.size(); at += room) {
        std::string_view piece = block.substr(at, room);
        segments.push_back(char(0xFF));
        segments.push_back(char(JPEG_APP13));
        appendBigEndian(segments, uint32_t(piece.size() + PHOTOSHOP_ID.size() + 2), 2);
        segments.append(PHOTOSHOP_ID);
        segments.append(piece);
    }
    return segments;
}

}  // namespace

ByteReader memoryReader(std::string_view bytes) {
    return [bytes](uint64_t offset, size_t size) -> std::string {
        if (offset >= bytes.size()) return {};
        return std::string(bytes.substr(size_t(offset), size));
    };
}

JpegBlocks readJpegBlocks(const ByteReader& read) {
    JpegBlocks blocks;
    bool photoshopTooLarge = false;
    walkJpeg(read, [&](const Segment& segment) {
        uint64_t payloadAt = segment.start + 4;
        if (segment.marker == JPEG_APP0 && !blocks.jfif) {
            blocks.jfif = jfifHeader(read(payloadAt, JFIF_ID.size() + 7));
        } else if (segment.marker == JPEG_APP13 && !photoshopTooLarge) {
            std::string payload = read(payloadAt, size_t(segment.length));
            if (payload.size() >= PHOTOSHOP_ID.size() &&
                std::string_view(payload).substr(0, PHOTOSHOP_ID.size()) == PHOTOSHOP_ID) {
                blocks.photoshop.append(payload, PHOTOSHOP_ID.size());
                photoshopTooLarge = blocks.photoshop.size() > PHOTOSHOP_BLOCK_MAX;
            }
        } else if (isFrameHeader(segment.marker) && blocks.precision == 0) {
            std::string frame = read(payloadAt, 6);
            if (frame.size() == 6) {
                blocks.precision = uint8_t(frame[0]);
                blocks.components = uint8_t(frame[5]);
            }
        }
        return true;
    });
    if (photoshopTooLarge) blocks.photoshop.clear();
    return blocks;
}

std::vector<PhotoshopResource> photoshopResources(std::string_view block) {
    std::vector<PhotoshopResource> resources;
    size_t at = 0;
    // signature (4), id (2), name (a length byte and the name, padded to an even size), data
    // size (4), data (padded to an even size).
    while (block.size() - at >= 4 + 2 + 2 + 4) {
        PhotoshopResource resource;
        resource.signature = std::string(block.substr(at, 4));
        resource.id = uint16_t(bigEndian(block, at + 4, 2));
        size_t nameLength = uint8_t(block[at + 6]);
        size_t nameField = (nameLength + 2) & ~size_t(1);
        size_t sizeAt = at + 6 + nameField;
        if (sizeAt + 4 > block.size()) break;
        resource.name = std::string(block.substr(at + 7, nameLength));
        size_t dataSize = bigEndian(block, sizeAt, 4);
        size_t dataAt = sizeAt + 4;
        if (dataSize > block.size() - dataAt) break;
        resource.data = std::string(block.substr(dataAt, dataSize));
        resources.push_back(std::move(resource));
        at = dataAt + dataSize + (dataSize & 1);
        if (at > block.size()) break;
    }
    return resources;
}

std::string photoshopBlock(const std::vector<PhotoshopResource>& resources) {
    std::string block;
    for (const PhotoshopResource& resource : resources) {
        block.append(resource.signature.substr(0, 4));
        block.append(4 - std::min<size_t>(4, resource.signature.size()), ' ');
        appendBigEndian(block, resource.id, 2);
        size_t nameLength = std::min<size_t>(resource.name.size(), 255);
        block.push_back(char(nameLength));
        block.append(resource.name, 0, nameLength);
        if (nameLength % 2 == 0) block.push_back('\0');
        appendBigEndian(block, uint32_t(resource.data.size()), 4);
        block.append(resource.data);
        if (resource.data.size() % 2 == 1) block.push_back('\0');
    }
    return block;
}

std::optional<std::string> withJpegBlocks(std::string_view jpeg,
                                          const std::optional<JfifHeader>& jfif,
                                          std::string_view photoshop) {
    if (jpeg.size() < 2 || uint8_t(jpeg[0]) != 0xFF || uint8_t(jpeg[1]) != JPEG_SOI) {
        return std::nullopt;
    }
    // The JFIF header must be the first segment; the encoder's own, if it wrote one, goes.
    uint64_t restAt = 2;
    walkJpeg(memoryReader(jpeg), [&](const Segment& segment) {
        bool ownJfif = segment.marker == JPEG_APP0 &&
                       jfifHeader(jpeg.substr(size_t(segment.start) + 4, JFIF_ID.size() + 7));
        if (ownJfif && jfif) restAt = segment.start + 4 + segment.length;
        return false;
    });
    std::string out(jpeg.substr(0, 2));
    if (jfif) out += jfifSegment(*jfif);
    out += photoshopSegments(photoshop);
    out.append(jpeg.substr(std::min<size_t>(size_t(restAt), jpeg.size())));
    return out;
}

namespace {

bool isMetadataSegment(uint8_t marker) {
    return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

// Where the metadata segments at the start of `jpeg` end.
size_t metadataEnd(std::string_view jpeg) {
    size_t end = 2;
    walkJpeg(memoryReader(jpeg), [&](const Segment& segment) {
        if (!isMetadataSegment(segment.marker)) return false;
        end = std::min<size_t>(size_t(segment.start + 4 + segment.length), jpeg.size());
        return true;
    });
    return end;
}

bool startsLikeJpeg(std::string_view jpeg) {
    return jpeg.size() >= 2 && uint8_t(jpeg[0]) == 0xFF && uint8_t(jpeg[1]) == JPEG_SOI;
}

// The header chunk of a PNG ends here: signature, then IHDR's length, type, data and CRC.
constexpr size_t PNG_HEADER_END = 8 + 8 + 13 + 4;

bool startsLikePng(std::string_view png) {
    return png.size() >= PNG_HEADER_END && png.substr(0, PNG_SIGNATURE.size()) == PNG_SIGNATURE &&
           png.substr(12, 4) == "IHDR" && bigEndian(png, 8, 4) == 13;
}

}  // namespace

std::string jpegMetadataSegments(std::string_view jpeg) {
    if (!startsLikeJpeg(jpeg)) return {};
    return std::string(jpeg.substr(2, metadataEnd(jpeg) - 2));
}

bool replaceJpegMetadataSegments(std::string& jpeg, std::string_view segments) {
    if (!startsLikeJpeg(jpeg)) return false;
    jpeg.replace(2, metadataEnd(jpeg) - 2, segments);
    return true;
}

std::string_view smallestJpeg() {
    static constexpr unsigned char BYTES[] = {
        0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x08, 0x06, 0x06, 0x07, 0x06, 0x05, 0x08, 0x07,
        0x07, 0x07, 0x09, 0x09, 0x08, 0x0A, 0x0C, 0x14, 0x0D, 0x0C, 0x0B, 0x0B, 0x0C, 0x19, 0x12,
        0x13, 0x0F, 0x14, 0x1D, 0x1A, 0x1F, 0x1E, 0x1D, 0x1A, 0x1C, 0x1C, 0x20, 0x24, 0x2E, 0x27,
        0x20, 0x22, 0x2C, 0x23, 0x1C, 0x1C, 0x28, 0x37, 0x29, 0x2C, 0x30, 0x31, 0x34, 0x34, 0x34,
        0x1F, 0x27, 0x39, 0x3D, 0x38, 0x32, 0x3C, 0x2E, 0x33, 0x34, 0x32, 0xFF, 0xC0, 0x00, 0x0B,
        0x08, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x09, 0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xDA, 0x00,
        0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0xD2, 0xCF, 0x20, 0xFF, 0xD9};
    return {reinterpret_cast<const char*>(BYTES), sizeof BYTES};
}

std::string_view smallestPng() {
    static constexpr unsigned char BYTES[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00,
        0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x48, 0xAF, 0xA4, 0x71, 0x00,
        0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    return {reinterpret_cast<const char*>(BYTES), sizeof BYTES};
}

namespace {

// No PNG, RIFF or TIFF layout holds more blocks than this; past it a file is not read further.
constexpr int BLOCKS_MAX = 100000;

// Calls `visit(type, dataOffset, length)` for each chunk of a PNG, in order, until it returns
// false, the end chunk or the end of the file.
template <typename Visit>
void walkPng(const ByteReader& read, Visit visit) {
    if (read(0, PNG_SIGNATURE.size()) != PNG_SIGNATURE) return;
    uint64_t at = PNG_SIGNATURE.size();
    for (int count = 0; count < BLOCKS_MAX; ++count) {
        std::string header = read(at, 8);
        if (header.size() < 8) return;
        uint32_t length = bigEndian(header, 0, 4);
        std::string_view type = std::string_view(header).substr(4, 4);
        if (type == "IEND" || !visit(type, at + 8, length)) return;
        at += 12 + uint64_t(length);
    }
}

}  // namespace

PngFacts readPngFacts(const ByteReader& read) {
    PngFacts facts;
    walkPng(read, [&](std::string_view type, uint64_t dataAt, uint32_t) {
        if (type == "IDAT") return false;
        if (type == "IHDR") {
            std::string data = read(dataAt, 13);
            if (data.size() < 13) return false;
            facts.bitDepth = uint8_t(data[8]);
            facts.colourType = uint8_t(data[9]);
        } else if (type == "tRNS") {
            facts.transparency = true;
        } else if (type == "pHYs") {
            std::string data = read(dataAt, 9);
            if (data.size() == 9 && data[8] == 1) {
                facts.pixelsPerMetre = {bigEndian(data, 0, 4), bigEndian(data, 4, 4)};
            }
        }
        return true;
    });
    return facts;
}

namespace {

constexpr std::string_view GIF_XMP_ID = "XMP DataXMP";
// GIF readers that do not know XMP skip it as sub-blocks thanks to a trailer of 258 bytes (a
// byte 1, the bytes 255 down to 0, and the extension's end) that follows the packet.
constexpr size_t GIF_XMP_TRAILER = 258;

// The XMP packet of an extension whose sub-blocks, read raw, are `raw`.
std::string gifXmp(std::string_view raw) {
    if (raw.size() <= GIF_XMP_TRAILER || uint8_t(raw[raw.size() - GIF_XMP_TRAILER]) != 1) return {};
    return std::string(raw.substr(0, raw.size() - GIF_XMP_TRAILER));
}

}  // namespace

GifFacts readGifFacts(const ByteReader& read) {
    constexpr size_t SCREEN_END = 13;
    // Extensions before the first image; past this the file is not read further.
    constexpr int GIF_BLOCKS_MAX = 10000;
    GifFacts facts;
    std::string head = read(0, SCREEN_END);
    if (head.size() < SCREEN_END ||
        (head.substr(0, 6) != "GIF87a" && head.substr(0, 6) != "GIF89a")) {
        return facts;
    }
    facts.width = int(littleEndian16(head, 6));
    facts.height = int(littleEndian16(head, 8));
    uint8_t packed = uint8_t(head[10]);
    facts.globalColourTable = (packed & 0x80) != 0;
    uint64_t at = SCREEN_END;
    if (facts.globalColourTable) at += 3u << ((packed & 0x07) + 1);
    for (int count = 0; count < GIF_BLOCKS_MAX; ++count) {
        std::string block = read(at, 2);
        if (block.size() < 2 || uint8_t(block[0]) != 0x21) break;  // an image, the end, or damage
        bool application = uint8_t(block[1]) == 0xFF;
        bool loop = false, xmp = false;
        uint64_t dataAt = 0;
        at += 2;
        // Sub-blocks: a size byte, then that many bytes; a size of 0 ends the extension.
        for (bool first = true;; first = false) {
            std::string size = read(at, 1);
            if (size.empty()) return facts;
            uint8_t length = uint8_t(size[0]);
            ++at;
            if (length == 0) break;
            std::string data = read(at, length);
            if (application && first) {
                loop = data == "NETSCAPE2.0";
                xmp = data == GIF_XMP_ID;
                dataAt = at + length;
            } else if (loop && data.size() >= 3 && data[0] == 1 && !facts.loopCount) {
                facts.loopCount = int(littleEndian16(data, 1));
            }
            at += length;
        }
        if (xmp && facts.xmp.empty() && at - dataAt <= GIF_XMP_MAX) {
            facts.xmp = gifXmp(read(dataAt, size_t(at - dataAt)));
        }
    }
    return facts;
}

std::optional<std::string> withPngChunk(std::string_view png, std::string_view type,
                                        std::string_view data) {
    if (type.size() != 4) return std::nullopt;
    std::string chunk;
    appendBigEndian(chunk, uint32_t(data.size()), 4);
    chunk.append(type);
    chunk.append(data);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), uInt(chunk.size() - 4));
    appendBigEndian(chunk, uint32_t(crc), 4);
    std::string out(png);
    if (!insertPngChunks(out, chunk)) return std::nullopt;
    return out;
}

std::string pngChunksBeforeData(std::string_view png) {
    if (!startsLikePng(png)) return {};
    size_t at = PNG_HEADER_END;
    while (png.size() - at >= 12) {
        uint64_t length = bigEndian(png, at, 4);
        std::string_view type = png.substr(at + 4, 4);
        if (type == "IDAT" || type == "IEND" || length > png.size() - at - 12) break;
        at += 12 + size_t(length);
    }
    return std::string(png.substr(PNG_HEADER_END, at - PNG_HEADER_END));
}

bool insertPngChunks(std::string& png, std::string_view chunks) {
    if (!startsLikePng(png)) return false;
    png.insert(PNG_HEADER_END, chunks);
    return true;
}

namespace {

uint64_t largestPngText(const ByteReader& read) {
    uint64_t largest = 0;
    walkPng(read, [&](std::string_view type, uint64_t, uint32_t length) {
        if (type == "iTXt" || type == "zTXt" || type == "tEXt") {
            largest = std::max<uint64_t>(largest, length);
        }
        return true;
    });
    return largest;
}

uint32_t littleEndian32(std::string_view bytes, size_t at) {
    return littleEndian16(bytes, at) | (littleEndian16(bytes, at + 2) << 16);
}

uint64_t largestWebpXmp(const ByteReader& read) {
    uint64_t largest = 0;
    uint64_t at = 12;  // "RIFF", size, "WEBP"
    for (int count = 0; count < BLOCKS_MAX; ++count) {
        std::string header = read(at, 8);
        if (header.size() < 8) break;
        uint32_t size = littleEndian32(header, 4);
        if (header.substr(0, 4) == "XMP ") largest = std::max<uint64_t>(largest, size);
        at += 8 + uint64_t(size) + (size & 1);
    }
    return largest;
}

uint64_t tiffXmpPacket(const ByteReader& read) {
    constexpr uint16_t XML_PACKET = 0x02BC;
    std::string header = read(0, 8);
    if (header.size() < 8) return 0;
    bool little = header.substr(0, 2) == "II";
    auto number = [little](std::string_view bytes, size_t at, size_t width) -> uint32_t {
        if (!little) return bigEndian(bytes, at, width);
        return width == 2 ? littleEndian16(bytes, at) : littleEndian32(bytes, at);
    };
    uint32_t directory = number(header, 4, 4);
    std::string count = read(directory, 2);
    if (count.size() < 2) return 0;
    uint32_t entries = number(count, 0, 2);
    std::string table = read(uint64_t(directory) + 2, size_t(entries) * 12);
    for (size_t i = 0; i + 12 <= table.size(); i += 12) {
        if (number(table, i, 2) == XML_PACKET) return number(table, i + 4, 4);
    }
    return 0;
}

}  // namespace

uint64_t largestXmpBlock(const ByteReader& read) {
    std::string head = read(0, 12);
    if (head.substr(0, PNG_SIGNATURE.size()) == PNG_SIGNATURE) return largestPngText(read);
    if (head.size() == 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP") {
        return largestWebpXmp(read);
    }
    if (head.substr(0, 4) == std::string("II*\0", 4) ||
        head.substr(0, 4) == std::string("MM\0*", 4)) {
        return tiffXmpPacket(read);
    }
    return 0;
}

namespace {

// UTF-16 (big-endian) to UTF-8; unpaired surrogates become U+FFFD.
std::string utf8FromUtf16(std::string_view bytes) {
    std::string out;
    auto append = [&out](uint32_t c) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    };
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t unit = bigEndian(bytes, i, 2);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
            uint32_t low = bigEndian(bytes, i + 2, 2);
            if (low >= 0xDC00 && low < 0xE000) {
                append(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        append(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return out;
}

// Text up to its first NUL, with control characters and bytes outside ASCII dropped (version 2
// descriptions are ASCII).
std::string asciiText(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\0') break;
        if (uint8_t(c) >= 0x20 && uint8_t(c) < 0x7F) out.push_back(c);
    }
    return out;
}

std::string iccDescription(std::string_view profile, size_t at, size_t size) {
    if (at > profile.size() || size > profile.size() - at || size < 12) return {};
    std::string_view tag = profile.substr(at, size);
    if (tag.substr(0, 4) == "desc") {
        size_t count = bigEndian(tag, 8, 4);
        return asciiText(tag.substr(12, count));
    }
    if (tag.substr(0, 4) == "mluc" && tag.size() >= 16) {
        size_t records = bigEndian(tag, 8, 4);
        size_t recordSize = bigEndian(tag, 12, 4);
        if (records == 0 || recordSize < 12 || 16 + recordSize > tag.size()) return {};
        // The first record: language (2), country (2), length (4), offset from the tag (4).
        size_t length = bigEndian(tag, 16 + 4, 4);
        size_t offset = bigEndian(tag, 16 + 8, 4);
        if (offset > tag.size() || length > tag.size() - offset) return {};
        return utf8FromUtf16(tag.substr(offset, length));
    }
    return {};
}

}  // namespace

IccFacts readIccFacts(std::string_view profile) {
    constexpr size_t HEADER = 128;
    constexpr size_t TAG_ENTRY = 12;
    IccFacts facts;
    if (profile.size() < HEADER + 4) return facts;
    std::string_view space = profile.substr(16, 4);
    if (space == "RGB ") facts.colourSpace = "RGB";
    if (space == "GRAY") facts.colourSpace = "Gray";
    if (space == "CMYK") facts.colourSpace = "CMYK";
    if (space == "Lab ") facts.colourSpace = "Lab";
    size_t tags = bigEndian(profile, HEADER, 4);
    size_t room = (profile.size() - HEADER - 4) / TAG_ENTRY;
    for (size_t i = 0; i < std::min(tags, room); ++i) {
        size_t entry = HEADER + 4 + i * TAG_ENTRY;
        if (profile.substr(entry, 4) != "desc") continue;
        facts.description = iccDescription(profile, bigEndian(profile, entry + 4, 4),
                                           bigEndian(profile, entry + 8, 4));
        break;
    }
    return facts;
}

}  // namespace tw::platform::blocks
