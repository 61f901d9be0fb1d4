/*
 * Joins two JPEG files by copying bytes, without decoding a pixel. Each file's segments are walked
 * to find its height field and its coded data, and the headers must be equal but for the height.
 * The result is the top file's headers with the new height, its coded data, one restart marker at
 * the seam, the bottom's coded data with its markers renumbered, and an end marker. Any mismatch
 * along the way gives nullopt.
 */
#include "platform/imagecodec/jpeg_join.h"

#include <cstdint>
#include <cstring>

namespace tw::platform {

namespace {

constexpr uint8_t MARKER = 0xFF;
constexpr uint8_t START_OF_IMAGE = 0xD8;
constexpr uint8_t END_OF_IMAGE = 0xD9;
constexpr uint8_t START_OF_SCAN = 0xDA;
constexpr uint8_t BASELINE_FRAME = 0xC0;
constexpr uint8_t DEFINE_RESTART_INTERVAL = 0xDD;
constexpr uint8_t FIRST_RESTART = 0xD0;
constexpr uint8_t LAST_RESTART = 0xD7;
// Follows an 0xFF that is coded data, to tell it from a marker.
constexpr uint8_t STUFFED_ZERO = 0x00;

// Where the parts of a single-scan baseline JPEG file lie.
struct Layout {
    size_t heightField;  // the frame header's two bytes of height
    size_t scanStart;    // the first byte of entropy-coded data
    size_t scanEnd;      // the end-of-image marker that closes it
    int height;
};

// C4, C8 and CC lie within the range of frame markers but start no frame, so they must not cause a
// refusal.
bool otherFrame(uint8_t marker) {
    bool frame = marker >= 0xC1 && marker <= 0xCF;
    bool tables = marker == 0xC4 || marker == 0xC8 || marker == 0xCC;
    return frame && !tables;
}

std::optional<Layout> layoutOf(std::string_view jpeg) {
    auto byte = [&](size_t i) { return uint8_t(jpeg[i]); };
    if (jpeg.size() < 4 || byte(0) != MARKER || byte(1) != START_OF_IMAGE) return std::nullopt;
    std::optional<size_t> heightField;
    bool restarts = false;
    for (size_t at = 2; at + 4 <= jpeg.size();) {
        uint8_t marker = byte(at + 1);
        // The length counts its own two bytes but not the marker's: bytes 00 11 mean 17, so the
        // next segment starts 19 bytes after this one.
        size_t length = size_t(byte(at + 2)) << 8 | byte(at + 3);
        if (byte(at) != MARKER || length < 2 || at + 2 + length > jpeg.size()) return std::nullopt;
        if (otherFrame(marker)) return std::nullopt;
        // The height comes after the marker (2 bytes), the length (2) and the sample precision
        // (1), hence 5.
        if (marker == BASELINE_FRAME && length >= 8) heightField = at + 5;
        if (marker == DEFINE_RESTART_INTERVAL) restarts = true;
        if (marker == START_OF_SCAN) {
            size_t scan = at + 2 + length;
            size_t end = jpeg.size() - 2;
            // The end marker has to be the file's last two bytes, so a file with anything after it
            // is refused. A frame header and a restart interval must have come before the scan.
            if (!heightField || !restarts || scan > end || byte(end) != MARKER ||
                byte(end + 1) != END_OF_IMAGE) {
                return std::nullopt;
            }
            int height = byte(*heightField) << 8 | byte(*heightField + 1);
            return Layout{*heightField, scan, end, height};
        }
        at += 2 + length;
    }
    return std::nullopt;
}

// Whether the two files have the same headers and tables, their heights apart.
bool sameHeaders(std::string_view top, const Layout& a, std::string_view bottom, const Layout& b) {
    if (a.heightField != b.heightField || a.scanStart != b.scanStart) return false;
    // Everything else has to match, width, tables and restart interval included, because the
    // joined file keeps the top's headers alone.
    size_t afterHeight = a.heightField + 2;
    return top.substr(0, a.heightField) == bottom.substr(0, b.heightField) &&
           top.substr(afterHeight, a.scanStart - afterHeight) ==
               bottom.substr(afterHeight, b.scanStart - afterHeight);
}

// Appends entropy-coded data, its restart markers numbered on from `first` (they count modulo 8).
// Returns how many markers it held, or nullopt for any other marker or markers out of order.
std::optional<int> appendScan(std::string& out, std::string_view scan, int first) {
    int markers = 0;
    const char* at = scan.data();
    const char* end = scan.data() + scan.size();
    while (at < end) {
        // Runs without 0xFF are copied whole; only the byte after an 0xFF needs a look.
        const void* found = std::memchr(at, MARKER, size_t(end - at));
        const char* marker = found != nullptr ? static_cast<const char*>(found) : end;
        out.append(at, size_t(marker - at));
        if (marker == end) break;
        if (marker + 1 == end) return std::nullopt;
        uint8_t code = uint8_t(marker[1]);
        if (code >= FIRST_RESTART && code <= LAST_RESTART) {
            // The input's own markers have to count 0, 1, ... 7, 0 from its start; a gap means
            // that a row is missing or out of place.
            if (code - FIRST_RESTART != (markers & 7)) return std::nullopt;
            // With `first` 10, the third marker (`markers` is 2) becomes (10 + 2) & 7 = 4, written
            // as D4.
            code = uint8_t(FIRST_RESTART + ((first + markers) & 7));
            ++markers;
        } else if (code != STUFFED_ZERO) {
            return std::nullopt;
        }
        out.push_back(char(MARKER));
        out.push_back(char(code));
        at = marker + 2;
    }
    return markers;
}

}  // namespace

std::optional<std::string> joinedJpeg(std::string_view top, std::string_view bottom,
                                      int topIntervals, int height) {
    std::optional<Layout> a = layoutOf(top), b = layoutOf(bottom);
    if (!a || !b || !sameHeaders(top, *a, bottom, *b)) return std::nullopt;
    // The height field has two bytes, so 65535 rows is the most it can state.
    if (topIntervals < 1 || a->height + b->height != height || height > 0xFFFF) {
        return std::nullopt;
    }
    std::string joined;
    // This is the exact final size: renumbering keeps lengths, and the 4 are the seam marker and
    // the end marker.
    joined.reserve(a->scanEnd + (b->scanEnd - b->scanStart) + 4);
    joined.append(top.substr(0, a->scanStart));
    // High byte first: 3000 rows are written as 0B B8.
    joined[a->heightField] = char(height >> 8);
    joined[a->heightField + 1] = char(height & 0xFF);
    std::optional<int> topMarkers =
        appendScan(joined, top.substr(a->scanStart, a->scanEnd - a->scanStart), 0);
    // Markers stand between rows of MCUs and none follows the last, so 10 rows hold 9. A nullopt
    // from appendScan() differs from any number and is refused here too.
    if (topMarkers != topIntervals - 1) return std::nullopt;
    joined.push_back(char(MARKER));
    // The seam takes the next number: after 10 rows it is 9 & 7 = 1, and the bottom's first marker
    // carries on with 10 & 7 = 2.
    joined.push_back(char(FIRST_RESTART + ((topIntervals - 1) & 7)));
    if (!appendScan(joined, bottom.substr(b->scanStart, b->scanEnd - b->scanStart), topIntervals)) {
        return std::nullopt;
    }
    joined.push_back(char(MARKER));
    joined.push_back(char(END_OF_IMAGE));
    return joined;
}

}  // namespace tw::platform
