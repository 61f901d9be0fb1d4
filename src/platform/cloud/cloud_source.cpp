/*
 * Turns a placeholder's attribute value into a usable source or a sentence saying why there is
 * none, and picks progress and errors out of rclone's log lines. parseCloudSource tells an
 * absolute path, a file URL and an rclone remote apart by how the value starts; a remote with
 * parameters also goes through checkParameters, which moves the caller's position along the text.
 * readRcloneLogLine parses lines that start with a brace as JSON and leaves the rest to
 * plainError. No state is kept between calls.
 */
#include "platform/cloud/cloud_source.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "platform/fspath/fspath.h"

namespace tw::platform {
namespace {

using Json = nlohmann::json;

ParsedCloudSource refused(std::string problem) {
    return {std::nullopt, std::move(problem)};
}

ParsedCloudSource accepted(CloudSource::Kind kind, std::string location) {
    return {CloudSource{kind, std::move(location)}, {}};
}

bool holdsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

constexpr std::string_view FILE_SCHEME = "file://";

ParsedCloudSource fileUrl(std::string_view value) {
    std::string_view rest = value.substr(FILE_SCHEME.size());
    size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (slash == std::string_view::npos)
        return refused("The placeholder's source is not a valid file URL.");
    if (!host.empty() && host != "localhost") {
        return refused("The placeholder's source is a file URL of another computer.");
    }
    std::string_view path = rest.substr(slash);
    // A bare "?" or "#" would begin a query or fragment; in a file name they have to be escaped,
    // as %3F and %23.
    if (path.find_first_of("?#") != std::string_view::npos) {
        return refused("The placeholder's source is not a valid file URL.");
    }
    // NUL is looked for again after decoding, since "%00" passes the check made on the raw value.
    auto decoded = percentDecoded(path);
    if (!decoded || holdsNul(*decoded)) {
        return refused("The placeholder's source is not a valid file URL.");
    }
    return accepted(CloudSource::Kind::File, std::move(*decoded));
}

bool nameByte(char c) {
    // The character functions are undefined for negative values, so the byte is made unsigned
    // first. Bytes from 0x80 up let UTF-8 remote names through.
    auto byte = static_cast<unsigned char>(c);
    return std::isalnum(byte) || byte >= 0x80 || c == '_' || c == '.' || c == '-' || c == '+' ||
           c == '@' || c == ' ';
}

bool backendByte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// Compares in lower case with "-" as "_", so that another spelling of a name gets the same answer:
// "Host" passes as "host".
bool safeParameter(std::string key) {
    std::transform(key.begin(), key.end(), key.begin(), [](char c) {
        return c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return std::find(std::begin(CLOUD_SAFE_PARAMETERS), std::end(CLOUD_SAFE_PARAMETERS), key) !=
           std::end(CLOUD_SAFE_PARAMETERS);
}

// Reads the parameters of a connection string from `at` (just past the comma after the remote's
// name) up to the colon that ends them, leaving `at` on that colon. Returns the first parameter a
// placeholder may not set, or a problem with the syntax, as a sentence; nothing when all is well.
std::optional<std::string> checkParameters(std::string_view text, size_t& at, bool onTheFly) {
    const std::string unreadable = "The placeholder's rclone remote is not written correctly.";
    for (;;) {
        size_t keyStart = at;
        while (at < text.size() && backendByte(text[at]))
            ++at;
        std::string_view key = text.substr(keyStart, at - keyStart);
        if (key.empty()) return unreadable;
        // A configured remote is refused at its first parameter, whatever its name; an on-the-fly
        // one at the first that is not on the list.
        if (!onTheFly || !safeParameter(std::string(key))) {
            return "The placeholder's source sets the rclone option " + quoted(key) +
                   ", which a placeholder may not set; name a remote of your rclone "
                   "configuration instead.";
        }
        if (at < text.size() && text[at] == '=') {
            ++at;
            // When the text ends at "=", the NUL stands for no quote, and the end check below
            // refuses the value.
            char quote = at < text.size() ? text[at] : '\0';
            if (quote == '"' || quote == '\'') {
                // A quoted value: the quote doubled stands for itself.
                for (++at;; ++at) {
                    if (at >= text.size()) return unreadable;
                    if (text[at] != quote) continue;
                    // In 'a''b' the second quote is followed by another, so both are skipped and
                    // the value ends at the last one. Commas and colons inside quotes end nothing.
                    if (at + 1 < text.size() && text[at + 1] == quote) {
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
            } else {
                while (at < text.size() && text[at] != ',' && text[at] != ':')
                    ++at;
            }
        }
        if (at >= text.size()) return unreadable;
        if (text[at] == ':') return std::nullopt;
        if (text[at] != ',') return unreadable;
        ++at;
    }
}

// Needs a value that is not empty, which parseCloudSource ensures before calling.
ParsedCloudSource rcloneRemote(std::string_view value) {
    bool onTheFly = value.front() == ':';
    size_t at = onTheFly ? 1 : 0;
    size_t nameStart = at;
    while (at < value.size() && (onTheFly ? backendByte(value[at]) : nameByte(value[at])))
        ++at;
    std::string_view name = value.substr(nameStart, at - nameStart);
    const std::string notSource = "The placeholder's source " + quoted(value) +
                                  " is not an absolute path, a file URL or an rclone remote.";
    // A leading "-" could pass for a command-line option.
    if (name.empty() || name.front() == '-' || name.front() == ' ' || name.back() == ' ') {
        return refused(notSource);
    }
    if (at >= value.size() || (value[at] != ':' && value[at] != ',')) return refused(notSource);
    if (value[at] == ',') {
        ++at;
        if (auto problem = checkParameters(value, at, onTheFly)) return refused(*problem);
    }
    ParsedCloudSource parsed = accepted(CloudSource::Kind::Rclone, std::string(value));
    // Here `at` is on the colon that ends the name or its parameters, so ":local:/a/b" gives
    // "/a/b".
    if (onTheFly && name == "local") parsed.source->localPath = std::string(value.substr(at + 1));
    return parsed;
}

// rclone's plain log lines start with "YYYY/MM/DD HH:MM:SS ".
constexpr size_t RCLONE_STAMP = 20;

bool stamped(std::string_view line) {
    if (line.size() < RCLONE_STAMP) return false;
    // Each "d" stands for a digit and other characters for themselves: 10 for the date, 8 for the
    // time and 2 spaces make RCLONE_STAMP.
    constexpr std::string_view shape = "dddd/dd/dd dd:dd:dd ";
    for (size_t i = 0; i < RCLONE_STAMP; ++i) {
        bool digit = std::isdigit(static_cast<unsigned char>(line[i]));
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
    }
    return true;
}

// The stamp goes first, as the level follows it: "2024/01/02 03:04:05 ERROR : no access" becomes
// "no access". Quiet levels and blank lines give no value.
std::optional<std::string> plainError(std::string_view line) {
    if (stamped(line)) line.remove_prefix(RCLONE_STAMP);
    for (std::string_view quiet : {"NOTICE:", "INFO  :", "DEBUG :"}) {
        if (line.substr(0, quiet.size()) == quiet) return std::nullopt;
    }
    constexpr std::string_view errorLevel = "ERROR : ";
    if (line.substr(0, errorLevel.size()) == errorLevel) line.remove_prefix(errorLevel.size());
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.remove_suffix(1);
    if (line.empty()) return std::nullopt;
    return std::string(line);
}

}  // namespace

ParsedCloudSource parseCloudSource(std::string_view value) {
    if (value.empty()) return refused("The placeholder names no source.");
    // Refused before the kinds are told apart, as a path used as a C string would be cut short at
    // the NUL.
    if (holdsNul(value)) {
        return refused("The placeholder's source holds a NUL byte.");
    }
    if (value.front() == '/') return accepted(CloudSource::Kind::File, std::string(value));
    if (value.substr(0, FILE_SCHEME.size()) == FILE_SCHEME) return fileUrl(value);
    return rcloneRemote(value);
}

RcloneLogLine readRcloneLogLine(std::string_view line) {
    RcloneLogLine read;
    if (line.empty() || line.front() != '{') {
        read.fatal = plainError(line);
        return read;
    }
    // Parsing without exceptions: a broken line gives a discarded value, which is no object, and
    // so tells nothing.
    Json parsed = Json::parse(line, nullptr, false);
    if (!parsed.is_object()) return read;
    auto level = parsed.find("level");
    auto message = parsed.find("msg");
    // A level that is not a string compares unequal instead of throwing.
    if (level != parsed.end() && *level == "error" && message != parsed.end() &&
        message->is_string()) {
        read.error = message->get<std::string>();
    }
    auto stats = parsed.find("stats");
    if (stats != parsed.end() && stats->is_object()) {
        auto bytes = stats->find("bytes");
        // One line may set both the error and the bytes; a count that is not an integer is
        // ignored.
        if (bytes != stats->end() && bytes->is_number_integer()) read.bytes = bytes->get<int64_t>();
    }
    return read;
}

}  // namespace tw::platform
