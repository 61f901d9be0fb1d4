// The bookmark bytes: a magic word, a version, tagged fields and a checksum over all of it, so
// that damaged or foreign bytes are refused rather than resolved to some other item.
#include <cstring>

#include "platform/bookmark/bookmark.h"

namespace tw::platform {
namespace {

// Turns a BookmarkRecord into bytes and back, and those bytes into base64 text and back. The
// layout is four magic bytes, one version byte, a run of fields (a tag byte, a two-byte length,
// the value) and an eight-byte checksum, with numbers low byte first. Parsing checks magic,
// version and checksum before it reads a field, and one bad field refuses the whole bookmark.
constexpr std::string_view MAGIC = "TWBK";
constexpr uint8_t VERSION = 1;
constexpr size_t CHECKSUM_SIZE = 8;
// The most a two-byte length can state. A longer value would have its length cut to the low 16
// bits, and the reader would take the rest of the value for further fields.
constexpr size_t FIELD_MAX = 0xFFFF;

// These numbers are stored in bookmarks that clients keep, so a tag must not be renumbered or
// reused.
enum Field : uint8_t {
    PATH = 1,
    VOLUME = 2,
    MOUNT_POINT = 3,
    DEVICE = 4,
    INODE = 5,
    FILE_TYPE = 6,
    ITEM_HANDLE = 7,
    FOLDER_HANDLE = 8,
};

uint64_t checksum(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    // Taken as unsigned: a sign-extended byte of 0x80 or more would change the upper bits of the
    // hash, and the result would depend on the platform's char.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Low byte first whatever the machine's own order: 0x1234 in two bytes becomes 34 12.
void putNumber(std::string& out, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t getNumber(std::string_view bytes) {
    uint64_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

void putField(std::string& out, Field tag, std::string_view value) {
    out += static_cast<char>(tag);
    putNumber(out, value.size(), 2);
    out += value;
}

std::string numberText(uint64_t value, size_t size) {
    std::string text;
    putNumber(text, value, size);
    return text;
}

// An empty handle becomes an empty value and its type is dropped; readHandle then leaves the
// handle at its defaults.
std::string handleText(const FileHandle& handle) {
    if (handle.bytes.empty()) return {};
    return numberText(static_cast<uint32_t>(handle.type), 4) + handle.bytes;
}

bool readHandle(std::string_view value, FileHandle& handle) {
    if (value.empty()) return true;
    // Four bytes or fewer leave no handle bytes after the type, a form handleText does not
    // produce.
    if (value.size() <= 4) return false;
    handle.type = static_cast<int32_t>(getNumber(value.substr(0, 4)));
    handle.bytes = std::string(value.substr(4));
    return true;
}

// No path or name holds a NUL byte: bytes that say otherwise are no bookmark of ours.
bool holdsNulByte(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Values are stored before they are checked, so after a false the record may hold bad data and
// must be dropped, as parseBookmark does.
bool readField(BookmarkRecord& record, uint8_t tag, std::string_view value) {
    switch (tag) {
        case PATH:
            record.path = value;
            return !value.empty() && value[0] == '/' && !holdsNulByte(value);
        case VOLUME:
            record.volume = value;
            return !holdsNulByte(value);
        case MOUNT_POINT:
            record.mountPoint = value;
            return !holdsNulByte(value);
        case DEVICE:
            record.device = getNumber(value);
            return value.size() == 8;
        case INODE:
            record.inode = getNumber(value);
            return value.size() == 8;
        case FILE_TYPE:
            record.fileType = static_cast<uint32_t>(getNumber(value));
            return value.size() == 4;
        case ITEM_HANDLE:
            return readHandle(value, record.item);
        case FOLDER_HANDLE:
            return readHandle(value, record.folder);
        default:
            return true;  // a field of a later minor addition: skipped
    }
}

}  // namespace

std::string encodeBookmark(const BookmarkRecord& record) {
    std::string out(MAGIC);
    out += static_cast<char>(VERSION);
    putField(out, PATH, record.path.substr(0, FIELD_MAX));
    putField(out, VOLUME, record.volume.substr(0, FIELD_MAX));
    putField(out, MOUNT_POINT, record.mountPoint.substr(0, FIELD_MAX));
    putField(out, DEVICE, numberText(record.device, 8));
    putField(out, INODE, numberText(record.inode, 8));
    putField(out, FILE_TYPE, numberText(record.fileType, 4));
    putField(out, ITEM_HANDLE, handleText(record.item));
    putField(out, FOLDER_HANDLE, handleText(record.folder));
    // The checksum is computed before putNumber appends to the string, so it covers everything but
    // itself.
    putNumber(out, checksum(out), CHECKSUM_SIZE);
    return out;
}

std::optional<BookmarkRecord> parseBookmark(std::string_view bytes) {
    size_t header = MAGIC.size() + 1;
    // At least 13 bytes, which also keeps the index 4 and the subtraction below in range.
    if (bytes.size() < header + CHECKSUM_SIZE) return std::nullopt;
    if (bytes.substr(0, MAGIC.size()) != MAGIC || static_cast<uint8_t>(bytes[4]) != VERSION) {
        return std::nullopt;
    }
    std::string_view body = bytes.substr(0, bytes.size() - CHECKSUM_SIZE);
    if (getNumber(bytes.substr(body.size())) != checksum(body)) return std::nullopt;
    BookmarkRecord record;
    bool sawPath = false;
    for (size_t at = header; at < body.size();) {
        // The position never passes the end of the body, so this subtraction cannot wrap. Three
        // bytes are the tag and the length.
        if (body.size() - at < 3) return std::nullopt;
        uint8_t tag = static_cast<uint8_t>(body[at]);
        size_t length = getNumber(body.substr(at + 1, 2));
        at += 3;
        if (body.size() - at < length) return std::nullopt;
        if (!readField(record, tag, body.substr(at, length))) return std::nullopt;
        // Only the path is required. Other absent fields keep their defaults, and a repeated field
        // overwrites the earlier one.
        sawPath = sawPath || tag == PATH;
        at += length;
    }
    if (!sawPath) return std::nullopt;
    return record;
}

std::string base64Encode(std::string_view bytes) {
    static const char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Missing bytes of the last group stay zero: "M" (0x4D) gives 0x4D0000, whose first two
        // sextets are 19 and 16, so the text is "TQ==".
        uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
        text += ALPHABET[(chunk >> 18) & 63];
        text += ALPHABET[(chunk >> 12) & 63];
        text += i + 1 < bytes.size() ? ALPHABET[(chunk >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? ALPHABET[chunk & 63] : '=';
    }
    return text;
}

// Empty text decodes to empty bytes, not to a failure.
std::optional<std::string> base64Decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int padding = 0;
        uint32_t chunk = 0;
        for (size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            // Padding counts only in the last two places of the last group; anywhere else '='
            // falls through to the alphabet check and fails.
            if (c == '=' && last && j >= 2) {
                if (j == 2 && text[i + 3] != '=') return std::nullopt;
                ++padding;
                // Keeps the earlier sextets in their place, so the bytes are always taken from the
                // same 24-bit positions.
                chunk <<= 6;
                continue;
            }
            int v = value(c);
            if (v < 0 || padding > 0) return std::nullopt;
            chunk = (chunk << 6) | static_cast<uint32_t>(v);
        }
        // Bits that no byte carries must be zero: one text per bytes, as the encoder writes it.
        if ((padding == 1 && (chunk & 0xFF) != 0) || (padding == 2 && (chunk & 0xFFFF) != 0)) {
            // "TR==" ends here: its chunk is 0x4D1000, and the stray 0x1000 would otherwise make
            // it a second text for "M".
            return std::nullopt;
        }
        bytes += static_cast<char>((chunk >> 16) & 0xFF);
        if (padding < 2) bytes += static_cast<char>((chunk >> 8) & 0xFF);
        if (padding < 1) bytes += static_cast<char>(chunk & 0xFF);
    }
    return bytes;
}

}  // namespace tw::platform
