/*
 * Tells a picture's format from its first bytes, then finds its size and orientation with small
 * reads at chosen offsets. JPEG segments and PNG chunks are stepped over by their stated lengths,
 * within fixed limits, while a GIF states its size at a fixed place. JPEG and PNG share one parser
 * for the EXIF block. The readers see the file only through a callback, and take a string shorter
 * than they asked for as the end of the data; the variant for a path supplies a callback that
 * reads an open descriptor.
 */
#include "platform/imageheader/imageheader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/regularfile/regularfile.h"

namespace tw::platform {

namespace {

// The EXIF tag of the orientation, in the first image file directory.
constexpr uint16_t TAG_ORIENTATION = 0x0112;
constexpr uint16_t TIFF_SHORT = 3;

// JPEG headers end within the first megabytes and a few dozen markers; past these limits a file is
// left to the decoder rather than walked one tiny segment after another.
constexpr uint64_t JPEG_HEADER_LIMIT = 16u << 20;
constexpr int JPEG_MARKER_LIMIT = 4096;
// PNG chunks before the image data that are walked at most, and the largest EXIF block read.
constexpr int PNG_CHUNK_LIMIT = 1000;
constexpr uint32_t PNG_EXIF_LIMIT = 1u << 20;

// Bytes 01 2C give 300. The caller has to make sure that `at + width` lies within `bytes`, as
// nothing is checked here, and `width` is 4 at most. The same goes for littleEndian().
uint32_t bigEndian(std::string_view bytes, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

uint32_t littleEndian(std::string_view bytes, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = width; i > 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i - 1]);
    return value;
}

std::optional<ImageProperties> sized(uint32_t width, uint32_t height,
                                     std::optional<int64_t> orientation) {
    // A JPEG frame may state a height of 0 and give the real one after the scan; such a file gets
    // no answer here.
    if (width == 0 || height == 0) return std::nullopt;
    return ImageProperties{width, height, orientation};
}

// A JPEG's start-of-frame markers: baseline, progressive, lossless and arithmetic variants
// (C4, C8 and CC are tables and extensions, not frames).
bool isStartOfFrame(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the segments up to the first frame header, which holds the size. An orientation counts
// only if its segment comes before that.
std::optional<ImageProperties> readJpeg(const ByteSource& source) {
    std::optional<int64_t> orientation;
    uint64_t at = 2;
    for (int markers = 0; markers < JPEG_MARKER_LIMIT && at < JPEG_HEADER_LIMIT; ++markers) {
        std::string head = source(at, 4);
        if (head.size() < 4 || static_cast<uint8_t>(head[0]) != 0xFF) return std::nullopt;
        uint8_t marker = static_cast<uint8_t>(head[1]);
        // Any number of 0xFF bytes may pad a marker. Moving on by one lets the last of them pair
        // with the marker's code.
        if (marker == 0xFF) {  // fill byte
            at += 1;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;  // markers without a length
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image data before a frame
        uint32_t length = bigEndian(head, 2, 2);
        // The length includes its own two bytes; a smaller one would also make `length - 2` below
        // wrap around.
        if (length < 2) return std::nullopt;
        if (isStartOfFrame(marker)) {
            // After the length come the precision (1 byte), the height (2) and the width (2), so
            // the height is at 1 and the width at 3.
            std::string frame = source(at + 4, 5);
            if (frame.size() < 5) return std::nullopt;
            return sized(bigEndian(frame, 3, 2), bigEndian(frame, 1, 2), orientation);
        }
        // This segment type also carries other data, such as XMP, so its "Exif" signature is
        // checked. Once an orientation is found, later segments are not read.
        if (marker == 0xE1 && !orientation) {
            std::string segment = source(at + 4, length - 2);
            if (segment.size() > 6 && segment.compare(0, 6, std::string("Exif\0\0", 6)) == 0) {
                orientation = exifOrientation(std::string_view(segment).substr(6));
            }
        }
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<ImageProperties> readPng(const ByteSource& source) {
    // From just after the 8-byte signature: chunk length (4), type (4), 13 bytes of data and
    // checksum (4). The width is therefore at 8 and the height at 12.
    std::string header = source(8, 25);
    if (header.size() < 25 || header.compare(4, 4, "IHDR") != 0) return std::nullopt;
    uint32_t width = bigEndian(header, 8, 4);
    uint32_t height = bigEndian(header, 12, 4);
    // An eXIf chunk, which may state an orientation, comes before the image data.
    std::optional<int64_t> orientation;
    // Signature, length and type, data, checksum: 8 + 8 + 13 + 4 = 33 for the usual header chunk.
    uint64_t at = 8 + 8 + bigEndian(header, 0, 4) + 4;
    for (int chunk = 0; chunk < PNG_CHUNK_LIMIT; ++chunk) {
        std::string head = source(at, 8);
        // The size is known by now, so a file that ends here still gets an answer, without an
        // orientation.
        if (head.size() < 8) break;
        uint32_t length = bigEndian(head, 0, 4);
        std::string_view type = std::string_view(head).substr(4, 4);
        if (type == "IDAT" || type == "IEND") break;
        if (type == "eXIf") {
            if (length <= PNG_EXIF_LIMIT) orientation = exifOrientation(source(at + 8, length));
            break;
        }
        // The length leaves out the chunk's own length, type and checksum, 12 bytes together. The
        // sum is made in 64 bits, so a length near 4 GiB cannot wrap and send the walk backwards.
        at += 12 + static_cast<uint64_t>(length);
    }
    return sized(width, height, orientation);
}

std::optional<ImageProperties> readGif(const ByteSource& source) {
    // The logical screen's width and height follow the 6-byte signature, low byte first.
    std::string screen = source(6, 4);
    if (screen.size() < 4) return std::nullopt;
    return sized(littleEndian(screen, 0, 2), littleEndian(screen, 2, 2), std::nullopt);
}

}  // namespace

// Offsets count from the byte order mark, so `tiff` must start exactly there. The first
// orientation entry decides: one with a wrong type, count or value gives nothing, and no later
// entry is tried.
std::optional<int64_t> exifOrientation(std::string_view tiff) {
    if (tiff.size() < 8) return std::nullopt;
    bool little = tiff.compare(0, 4, std::string_view("II*\0", 4)) == 0;
    bool big = tiff.compare(0, 4, std::string_view("MM\0*", 4)) == 0;
    if (!little && !big) return std::nullopt;
    auto number = [&](size_t at, size_t width) {
        return little ? littleEndian(tiff, at, width) : bigEndian(tiff, at, width);
    };
    // Kept in 64 bits, so that adding to an offset near 4 GiB cannot wrap past the size check.
    uint64_t directory = number(4, 4);
    if (directory + 2 > tiff.size()) return std::nullopt;
    uint32_t entries = number(directory, 2);
    for (uint32_t i = 0; i < entries; ++i) {
        uint64_t entry = directory + 2 + 12 * static_cast<uint64_t>(i);
        if (entry + 12 > tiff.size()) return std::nullopt;
        if (number(entry, 2) != TAG_ORIENTATION) continue;
        if (number(entry + 2, 2) != TIFF_SHORT || number(entry + 4, 4) != 1) return std::nullopt;
        // A value this short fills the first two bytes of the four-byte field in either byte
        // order: big-endian 00 06 00 00 is 6.
        uint32_t value = number(entry + 8, 2);
        if (value < 1 || value > 8) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<ImageProperties> readImageHeader(const ByteSource& source) {
    std::string magic = source(0, 8);
    // The third byte is the start of the first marker after the start of the image.
    if (magic.size() >= 3 && magic.compare(0, 3, "\xFF\xD8\xFF") == 0) return readJpeg(source);
    if (magic.size() == 8 && magic == "\x89PNG\r\n\x1A\n") return readPng(source);
    if (magic.size() >= 6 &&
        (magic.compare(0, 6, "GIF87a") == 0 || magic.compare(0, 6, "GIF89a") == 0)) {
        return readGif(source);
    }
    return std::nullopt;
}

std::optional<ImageProperties> readImageHeaderOfFile(const std::string& path) {
    int fd = openRegularFile(path);
    if (fd < 0) return std::nullopt;
    auto result = readImageHeader([fd](uint64_t offset, size_t size) {
        std::string bytes(size, '\0');
        size_t filled = 0;
        // pread may return less than asked, so it is repeated until the buffer is full. At the end
        // of the file or on an error the string is cut to what was read, which the readers notice
        // by its size.
        while (filled < size) {
            ssize_t got = pread(fd, bytes.data() + filled, size - filled,
                                static_cast<off_t>(offset + filled));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            filled += static_cast<size_t>(got);
        }
        bytes.resize(filled);
        return bytes;
    });
    // The callback borrows the descriptor, so it is closed only once the header has been read.
    close(fd);
    return result;
}

}  // namespace tw::platform
