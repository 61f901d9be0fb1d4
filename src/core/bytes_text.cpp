#include "core/bytes_text.h"

#include <cstdint>
#include <optional>

namespace tw {

namespace {

// Length of the valid UTF-8 sequence at the start of `s` (strict: no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0 when the first byte does not start one.
size_t validSequenceLength(std::string_view s) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    // Reads the first byte unchecked: `s` must not be empty.
    uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only start overlong forms, so
    // none of them may lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid: a final E2 82 counts as two bad bytes,
    // one per call.
    if (s.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

constexpr char HEX[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += HEX[(unit >> shift) & 0xF];
}

void appendEscapedAscii(std::string& out, char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            break;
    }
    if (static_cast<uint8_t>(c) < 0x20) {
        appendUnicodeEscape(out, static_cast<uint8_t>(c));
    } else {
        out += c;
    }
}

// The library's dump() throws on strings that are not valid UTF-8, so strings, keys and the
// containers around them are written here. Recurses once for each level of nesting.
void appendValue(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ',';
                first = false;
                appendJsonString(out, key);
                out += ':';
                appendValue(out, member);
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& item : value) {
                if (!first) out += ',';
                first = false;
                appendValue(out, item);
            }
            out += ']';
            return;
        }
        case Json::value_t::string:
            appendJsonString(out, value.get_ref<const std::string&>());
            return;
        default:
            out += value.dump();  // numbers, booleans, null
            return;
    }
}

// The four hexadecimal digits at `text[at]`, or no value.
std::optional<unsigned> hexUnit(std::string_view text, size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned unit = 0;
    for (size_t i = at; i < at + 4; ++i) {
        char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
// The low surrogates that stand for bytes 0x80 to 0xFF. Bytes below 0x80 are valid by themselves
// and are not escaped this way.
bool isEscapedByte(unsigned unit) {
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// The code unit of the "\uXXXX" escape at `text[at]`, or no value.
std::optional<unsigned> escapeAt(std::string_view text, size_t at) {
    if (at + 2 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    return hexUnit(text, at + 2);
}

// `text` with each byte that is not part of valid UTF-8 replaced by what `writeBad` appends.
template <typename WriteBad>
std::string rewritingInvalidBytes(std::string_view text, WriteBad writeBad) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        size_t length = validSequenceLength(text);
        if (length == 0) {
            // Only one byte is given up, so valid text right after it survives: C3 41 gives one
            // bad byte and then "A".
            writeBad(out, static_cast<uint8_t>(text[0]));
            length = 1;
        } else {
            out.append(text.data(), length);
        }
        text.remove_prefix(length);
    }
    return out;
}

// Undoes the lifting in one parsed string. A NUL is a marker, and what follows it decides what the
// two stand for.
std::string lowerBytes(const std::string& lifted) {
    std::string bytes;
    bytes.reserve(lifted.size());
    for (size_t i = 0; i < lifted.size(); ++i) {
        if (lifted[i] != '\0' || i + 1 >= lifted.size()) {
            bytes += lifted[i];
            continue;
        }
        uint8_t next = static_cast<uint8_t>(lifted[i + 1]);
        if (next == 0) {  // "\0\0": a NUL of the request
            bytes += '\0';
            i += 1;
        } else if ((next == 0xC2 || next == 0xC3) && i + 2 < lifted.size()) {  // U+0080..U+00FF
            uint8_t low = static_cast<uint8_t>(lifted[i + 2]);
            // Decodes the two-byte character to its code: C3 BF gives 0xC0 | 0x3F, the byte 0xFF.
            bytes += static_cast<char>(((next & 0x03) << 6) | (low & 0x3F));
            i += 2;
        } else {
            bytes += '\0';
        }
    }
    return bytes;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view bytes) {
    out += '"';
    while (!bytes.empty()) {
        size_t length = validSequenceLength(bytes);
        if (length == 0) {
            appendUnicodeEscape(out, 0xDC00 + static_cast<uint8_t>(bytes[0]));
            length = 1;
        } else if (length == 1) {
            appendEscapedAscii(out, bytes[0]);
        } else {
            out.append(bytes.data(), length);
        }
        bytes.remove_prefix(length);
    }
    out += '"';
}

std::string compactJsonText(const Json& value) {
    std::string out;
    appendValue(out, value);
    return out;
}

std::optional<std::string> liftLoneSurrogates(std::string_view text) {
    if (text.find("\\ud") == std::string_view::npos && text.find("\\uD") == std::string_view::npos)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() + 16);
    bool inString = false, lifted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!inString) {
            inString = c == '"';
            out += c;
            continue;
        }
        if (c == '"') {
            inString = false;
            out += c;
            continue;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        auto unit = escapeAt(text, i);
        if (!unit) {  // another escape: copy it whole
            out += c;
            if (i + 1 < text.size()) out += text[++i];
            continue;
        }
        if (isHighSurrogate(*unit)) {
            auto pair = escapeAt(text, i + 6);
            if (pair && isLowSurrogate(*pair)) {
                out.append(text.substr(i, 12));
                i += 11;
                continue;
            }
        }
        if (isEscapedByte(*unit)) {
            out += "\\u0000";
            appendUnicodeEscape(out, *unit - 0xDC00);
            lifted = true;
        } else if (*unit == 0) {
            out += "\\u0000\\u0000";
        } else {
            out.append(text.substr(i, 6));
        }
        // The loop's own step adds the sixth character of the escape.
        i += 5;
    }
    // Without an escaped byte the copy is dropped, along with any NULs doubled in it.
    if (!lifted) return std::nullopt;
    return out;
}

void lowerLiftedBytes(Json& value) {
    if (value.is_string()) {
        value = lowerBytes(value.get_ref<const std::string&>());
    } else if (value.is_array()) {
        for (Json& item : value)
            lowerLiftedBytes(item);
    } else if (value.is_object()) {
        // Keys may hold lifted bytes too and cannot be changed in place, so the object is built
        // anew.
        Json lowered = Json::object();
        for (auto& [key, member] : value.items()) {
            lowerLiftedBytes(member);
            lowered[lowerBytes(key)] = std::move(member);
        }
        value = std::move(lowered);
    }
}

std::string escapeInvalidBytes(std::string_view text) {
    return rewritingInvalidBytes(
        text, [](std::string& out, uint8_t byte) { appendUnicodeEscape(out, 0xDC00 + byte); });
}

// Cannot be undone: each bad byte becomes one U+FFFD, whatever its value.
std::string replacingInvalidUtf8(std::string_view bytes) {
    return rewritingInvalidBytes(bytes, [](std::string& out, uint8_t) { out += "\xEF\xBF\xBD"; });
}

bool holdsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Looks at keys as well as values, at any depth. A value still lifted holds a NUL before each
// lifted byte, so lowering has to come first.
bool anyStringHoldsNul(const Json& value) {
    if (value.is_string()) return holdsNul(value.get_ref<const std::string&>());
    if (value.is_array()) {
        for (const Json& item : value) {
            if (anyStringHoldsNul(item)) return true;
        }
        return false;
    }
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (holdsNul(key) || anyStringHoldsNul(member)) return true;
        }
    }
    return false;
}

}  // namespace tw
