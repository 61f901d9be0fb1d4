// The tag service: file tags and colour labels kept in two extended attributes of each file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reply.h"
#include "core/state.h"

namespace tw {

// The file's tag strings, a property list whose root is an array of strings.
inline constexpr const char* TAGS_XATTR = "com.apple.metadata:_kMDItemUserTags";
// The file's 32 bytes of Finder information, whose byte 9 carries the colour label.
inline constexpr const char* FINDER_INFO_XATTR = "com.apple.FinderInfo";
inline constexpr size_t FINDER_INFO_SIZE = 32;
inline constexpr size_t LABEL_BYTE = 9;
inline constexpr unsigned char LABEL_MASK = 0x0E;
inline constexpr int LABEL_MAX = 7;

// The value of an attribute of the item at `path` (links not followed); no value when it is
// missing, empty or unreadable.
std::optional<std::string> readXattr(const std::string& path, const char* name);

// The tag list of the item at `path`; no value when it has none or it cannot be parsed.
std::optional<std::vector<std::string>> rawTags(const std::string& path);

// Replaces the tag list and sets the colour label; no value on success, else the error word.
std::optional<std::string> writeTags(const std::string& path, const std::vector<std::string>& tags,
                                     int64_t label);

// One request line, read leniently.
struct TagRequest {
    Json id;                                       // null when absent
    std::string op;                                // empty when missing or not a string
    std::vector<std::string> paths;                // "read": empty unless an array of strings
    std::optional<std::string> path;               // "write"
    std::optional<std::vector<std::string>> tags;  // "write": only an array of strings
    int64_t label = 0;                             // "write": 0 when missing or not a number
};

// The request of a line; no value for a line that is not a JSON object (it gets no reply).
std::optional<TagRequest> parseTagRequest(std::string_view line);

// The reply line to a request, after doing what it asks.
Json answerTagRequest(const TagRequest& request);

// The `tags-serve` command: one reply line per request line until standard input ends.
void tagsServe(const Args& input);

}  // namespace tw
