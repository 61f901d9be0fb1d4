#include "core/request.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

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
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                inString = false;
            ++i;
            continue;
        }
        if (c == '"') inString = true;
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
            if (++depth > REQUEST_MAX_DEPTH) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::optional<Json> parseContainer(std::string_view text) {
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    if (!value.is_object() && !value.is_array()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Json> parseRequest(std::string_view text) {
    if (nestsTooDeep(text)) return std::nullopt;
    if (auto value = parseContainer(text)) return value;
    return parseContainer(clampHugeNumbers(text));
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
    if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

std::optional<std::string> LineReader::next() {
    for (;;) {
        size_t newline = buffer_.find('\n', scanned_);
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            scanned_ = 0;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > REQUEST_LINE_MAX) line.clear();
            return line;
        }
        scanned_ = buffer_.size();
        if (ended_) {
            if (buffer_.empty()) return std::nullopt;
            std::string line = std::move(buffer_);
            buffer_.clear();
            scanned_ = 0;
            if (line.size() > REQUEST_LINE_MAX) line.clear();
            return line;
        }
        // An overlong line is dropped as it arrives so that memory stays bounded; the empty line
        // still comes out once its terminator is seen.
        if (buffer_.size() > REQUEST_LINE_MAX + 1) {
            buffer_.assign(REQUEST_LINE_MAX + 1, ' ');
            scanned_ = buffer_.size();
        }
        char chunk[65536];
        ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace tw
