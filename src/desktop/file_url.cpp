/*
 * Converts between file paths and file URLs, and splits URI lists into items. `fileUrl` escapes
 * whatever `keptAsIs` rejects, and `pathOfFileUrl` reverses that through `percentDecoded`,
 * accepting only URLs that name this machine. Paths are handled as raw bytes, with no check of
 * their encoding.
 */
#include "desktop/file_url.h"

#include <unistd.h>

#include <cctype>
#include <climits>

namespace tw {

namespace {

// "%", "?" and "#" are absent from the marks on purpose: left bare in a URL, they would be read
// back as an escape, a query or a fragment.
bool keptAsIs(unsigned char byte) {
    if (std::isalnum(byte)) return true;
    for (char mark : std::string_view("-._~!$&'()*+,;=:@/")) {
        if (byte == static_cast<unsigned char>(mark)) return true;
    }
    return false;
}

int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '\0') return std::nullopt;
        if (text[index] != '%') {
            out += text[index];
            continue;
        }
        // Both digits must be present: "%4" has size 2, so 0 + 2 >= 2 rejects it, while "%41"
        // passes.
        if (index + 2 >= text.size()) return std::nullopt;
        int high = hexValue(text[index + 1]);
        int low = hexValue(text[index + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        char byte = static_cast<char>(high * 16 + low);
        // An escaped NUL is refused like a bare one, since it would cut the path short in C calls.
        if (byte == '\0') return std::nullopt;
        out += byte;
        index += 2;
    }
    return out;
}

// `prefix` must be given in lower case; only `text` is folded.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t index = 0; index < prefix.size(); ++index) {
        if (std::tolower(static_cast<unsigned char>(text[index])) != prefix[index]) return false;
    }
    return true;
}

bool isThisHost(std::string_view host) {
    // The size test turns the prefix comparison into a full match, so "localhost.example" fails
    // here.
    if (host.empty() || (host.size() == 9 && startsWithNoCase(host, "localhost"))) return true;
    // The zeroed extra byte keeps the name terminated even if `gethostname` truncates it.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return false;
    return host == name;
}

}  // namespace

std::optional<std::string> absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char folder[PATH_MAX];
    // The folder may be gone, or too deep to name: a relative path then names nothing we can say.
    if (getcwd(folder, sizeof folder) == nullptr || folder[0] != '/') return std::nullopt;
    std::string absolute = folder;
    // In the root folder the path already ends in "/", and a second one is avoided.
    if (absolute.back() != '/') absolute += '/';
    return absolute + path;
}

std::string fileUrl(const std::string& absolute) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char byte : absolute) {
        if (keptAsIs(byte)) {
            url += static_cast<char>(byte);
        } else {
            url += '%';
            // High half first: a space, 0x20, gives 2 and 0, hence "%20".
            url += HEX[byte >> 4];
            url += HEX[byte & 15];
        }
    }
    return url;
}

std::string lastComponent(std::string_view path) {
    size_t end = path.find_last_not_of('/');
    // Only slashes, or nothing at all: "//" gives "/", and an empty path stays empty.
    if (end == std::string_view::npos) return path.empty() ? std::string() : std::string("/");
    size_t start = path.rfind('/', end);
    start = start == std::string_view::npos ? 0 : start + 1;
    return std::string(path.substr(start, end + 1 - start));
}

std::optional<std::string> pathOfFileUrl(std::string_view url) {
    if (!startsWithNoCase(url, "file:")) return std::nullopt;
    std::string_view rest = url.substr(5);
    // The host part is optional: "file:/a" skips this block and still names "/a".
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        if (!isThisHost(rest.substr(0, slash))) return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest[0] != '/') return std::nullopt;
    // A query or fragment is no part of a file's path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    // Decoding comes after the cut, so an escaped "%3F" survives as a "?" in the file name.
    return percentDecoded(rest);
}

std::vector<std::string> uriListItems(std::string_view list) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view line = list.substr(start, end - start);
        // Trimming "\r" lets lines ending in CRLF work; blank lines and "#" comments are dropped.
        size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos && line[first] != '#') {
            size_t last = line.find_last_not_of(" \t\r");
            items.emplace_back(line.substr(first, last + 1 - first));
        }
        start = end + 1;
    }
    return items;
}

}  // namespace tw
