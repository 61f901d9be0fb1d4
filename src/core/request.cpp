/*
 * Reads JSON requests and gives typed access to their members. A document passes a depth check,
 * has its surrogate escapes lifted, is parsed with a second try for oversized numbers, and finally
 * has the lifted bytes lowered again. The typed field readers go through member, so a missing key
 * and a wrong type give the same empty result. For line input, LineReader pulls chunks from a
 * descriptor and feeds them to LineSplitter, which keeps the unfinished line between calls, so
 * each object belongs to one stream.
 */
#include "core/request.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/bytes_text.h"

namespace tw {

namespace {

bool isNumberByte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Rewrites numbers that overflow a double as the largest finite double of their sign, leaving
// strings untouched. Only called when a first parse failed.
std::string clampHugeNumbers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (inString) {
            out += c;
            // An escape is copied as a pair, so the quote in \" does not end the string.
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                inString = false;
            ++i;
            continue;
        }
        if (c == '"') inString = true;
        // A number token starts only at a minus or a digit; the "e" in true is therefore copied as
        // an ordinary character.
        if (!(c == '-' || (c >= '0' && c <= '9'))) {
            out += c;
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && isNumberByte(text[end]))
            ++end;
        std::string token(text.substr(i, end - i));
        double value = std::strtod(token.c_str(), nullptr);
        // "1e999" reads as infinity and is replaced, while "1e-999" underflows towards zero and is
        // copied as written.
        if (std::isinf(value)) {
            out += value < 0 ? "-1.7976931348623157e308" : "1.7976931348623157e308";
        } else {
            out += token;
        }
        i = end;
    }
    return out;
}

// Nesting depth of the text, counting brackets outside strings; stops counting past the limit.
bool nestsTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With the limit at 512, the 512th open bracket still passes and the 513th refuses the
            // text.
            if (++depth > REQUEST_MAX_DEPTH) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::optional<Json> parseContainer(std::string_view text) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value
    // instead of throwing.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    if (!value.is_object() && !value.is_array()) return std::nullopt;
    return value;
}

std::optional<Json> parseWithHugeNumbers(std::string_view text) {
    // The text is tried unchanged first, so only a failed parse pays for the rewriting; text that
    // is broken in another way fails twice and gives no value.
    if (auto value = parseContainer(text)) return value;
    return parseContainer(clampHugeNumbers(text));
}

}  // namespace

std::optional<Json> parseRequest(std::string_view text) {
    // This runs on the raw text, before any nested value has been built that would need recursion
    // to handle.
    if (nestsTooDeep(text)) return std::nullopt;
    auto lifted = liftLoneSurrogates(text);
    // Without lifting there must be no lowering either, since lowerLiftedBytes would take a
    // genuine NUL character for a lifting mark.
    if (!lifted) return parseWithHugeNumbers(text);
    auto value = parseWithHugeNumbers(*lifted);
    if (value) lowerLiftedBytes(*value);
    return value;
}

std::optional<Json> readStdinJSON() {
    std::string text;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return parseRequest(text);
}

// The pointer refers into the given value, so it is valid only while that value lives and is not
// changed.
const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

std::optional<std::string> stringField(const Json& value, std::string_view key) {
    const Json* field = member(value, key);
    if (!field || !field->is_string()) return std::nullopt;
    return field->get<std::string>();
}

std::optional<bool> boolField(const Json& value, std::string_view key) {
    const Json* field = member(value, key);
    if (!field || !field->is_boolean()) return std::nullopt;
    return field->get<bool>();
}

std::optional<double> numberField(const Json& value, std::string_view key) {
    const Json* field = member(value, key);
    if (!field || !field->is_number()) return std::nullopt;
    return field->get<double>();
}

bool onlyStringMembers(const Json& object) {
    if (!object.is_object()) return false;
    for (const auto& [key, value] : object.items()) {
        if (!value.is_string()) return false;
    }
    return true;
}

// One item of another type voids the whole result instead of being skipped; an empty array gives
// an empty list, which differs from no value.
std::optional<std::vector<std::string>> stringArray(const Json* value) {
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(value->size());
    for (const Json& item : *value) {
        if (!item.is_string()) return std::nullopt;
        strings.push_back(item.get<std::string>());
    }
    return strings;
}

std::optional<int64_t> intField(const Json& value, std::string_view key) {
    const Json* field = member(value, key);
    if (!field || !field->is_number()) return std::nullopt;
    if (field->is_number_integer()) return field->get<int64_t>();
    if (field->is_number_unsigned()) {
        uint64_t u = field->get<uint64_t>();
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(u);
    }
    double d = std::trunc(field->get<double>());
    if (std::isnan(d)) return std::nullopt;
    // The bound lies a little below 2^63 (about 9.223e18), so the cast at the end stays in range;
    // the price is that 9.21e18 already becomes the maximum. A value such as -2.7 has been
    // truncated to -2 by now.
    if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// Ends the current line and resets the state for the next one. Only one carriage return is
// removed, so "a\r\r" gives "a\r".
std::string LineSplitter::take() {
    std::string line = overlong_ ? std::string() : std::move(pending_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A moved-from string has unspecified contents, so it is cleared explicitly before the next
    // line is gathered.
    pending_.clear();
    overlong_ = false;
    return line;
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        size_t newline = bytes.find('\n');
        std::string_view piece = bytes.substr(0, newline);
        // The carriage return counts towards the limit because it is removed only in take: with a
        // limit of 4, "abcd\r\n" has a piece of 5 bytes and comes out empty.
        if (!overlong_ && pending_.size() + piece.size() > maxLine_) {
            overlong_ = true;
            // Swapping with a fresh string releases the memory, which clear() need not do.
            std::string().swap(pending_);
        }
        if (!overlong_) pending_.append(piece);
        // The rest has no terminator yet, so it stays pending: feeding "ab\ncd" returns "ab", and
        // a later "e\n" returns "cde".
        if (newline == std::string_view::npos) break;
        lines.push_back(take());
        bytes.remove_prefix(newline + 1);
    }
    return lines;
}

std::optional<std::string> LineSplitter::finish() {
    // Input that ends with a line feed leaves nothing pending, so no extra empty line appears; an
    // overlong last line is still reported, as an empty one.
    if (pending_.empty() && !overlong_) return std::nullopt;
    return take();
}

std::optional<std::string> LineReader::next() {
    for (;;) {
        // Lines already split are handed out before the descriptor is read again, so the call
        // blocks only when none is left.
        if (taken_ < ready_.size()) return std::move(ready_[taken_++]);
        if (ended_) return std::nullopt;
        ready_.clear();
        taken_ = 0;
        char chunk[65536];
        ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            // The unterminated last line joins the queue, and the next round of the loop returns
            // it before ended_ is tested.
            if (auto last = lines_.finish()) ready_.push_back(std::move(*last));
            continue;
        }
        // A chunk without a line feed completes no line; the queue is then empty and the loop
        // reads on.
        ready_ = lines_.feed({chunk, static_cast<size_t>(n)});
    }
}

}  // namespace tw
