/*
 * Reads a line from standard input, turns it into a request, acts on it and emits the reply before
 * taking the next line, so requests are handled strictly in order. Nothing is remembered between
 * requests: each one goes back to the attributes of the files themselves. A write stores the tag
 * list first and the colour label second, and its reply reflects only the first of these. Symbolic
 * links are not followed by the attribute calls, so a link's own attributes are used.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/bytes_text.h"
#include "core/errors.h"
#include "core/request.h"
#include "files/tags.h"
#include "platform/filetree/filetree.h"
#include "platform/labels/labels.h"
#include "platform/plist/plist.h"
#include "platform/xattr/xattr.h"

namespace tw {

using namespace platform;

// Asks for the size first and then reads into a buffer of that size. The value can change between
// the two calls: if it shrank, the string is cut to what was read; if it grew, the second call
// fails and there is no value.
std::optional<std::string> readXattr(const std::string& path, const char* name) {
    ssize_t size = getxattr(path.c_str(), name, nullptr, 0, 0, XATTR_NOFOLLOW);
    if (size <= 0) return std::nullopt;
    std::string bytes(static_cast<size_t>(size), '\0');
    ssize_t read = getxattr(path.c_str(), name, bytes.data(), bytes.size(), 0, XATTR_NOFOLLOW);
    if (read <= 0) return std::nullopt;
    bytes.resize(std::min(bytes.size(), static_cast<size_t>(read)));
    return bytes;
}

std::optional<std::vector<std::string>> rawTags(const std::string& path) {
    auto bytes = readXattr(path, TAGS_XATTR);
    if (!bytes) return std::nullopt;
    // An attribute holding an empty list counts as no tags, the same as a missing attribute.
    auto tags = decodeStringArray(*bytes);
    if (!tags || tags->empty()) return std::nullopt;
    return tags;
}

namespace {

std::optional<std::string> storeTagList(const std::string& path,
                                        const std::vector<std::string>& tags) {
    if (tags.empty()) {
        // An empty list is stored by removing the attribute. ENODATA means there was none to
        // remove, so clearing the tags of an untagged file succeeds.
        if (removexattr(path.c_str(), TAGS_XATTR, XATTR_NOFOLLOW) == 0 || errno == ENODATA) {
            return std::nullopt;
        }
        return errnoText(errno);
    }
    // A tag list holds text: a tag that is not UTF-8 could only be stored changed.
    if (!std::all_of(tags.begin(), tags.end(), isUtf8)) return "encode";
    auto bytes = encodeStringArray(tags);
    if (!bytes) return "encode";
    if (setxattr(path.c_str(), TAGS_XATTR, bytes->data(), bytes->size(), 0, XATTR_NOFOLLOW) != 0) {
        return errnoText(errno);
    }
    return std::nullopt;
}

// The label is best effort: the reply speaks for the tags only.
void storeLabel(const std::string& path, int64_t label) {
    // With no value to read, the label is set in a block of 32 zero bytes. A value of another size
    // is left untouched, since byte 9 has its meaning only in the 32-byte layout.
    std::string old = readXattr(path, FINDER_INFO_XATTR).value_or(std::string(FINDER_INFO_SIZE, 0));
    if (old.size() != FINDER_INFO_SIZE) return;
    auto clamped = static_cast<unsigned char>(std::clamp<int64_t>(label, 0, LABEL_MAX));
    std::string info = old;
    auto byte = static_cast<unsigned char>(info[LABEL_BYTE]);
    // The label sits in bits 1 to 3, and the other bits of the byte must survive. With label 6 and
    // an old byte of 0x03, the mask leaves 0x01, 6 << 1 is 0x0C, and the new byte is 0x0D. A label
    // of 9 is clamped to 7 and gives 0x0E.
    info[LABEL_BYTE] = static_cast<char>((byte & ~LABEL_MASK) | (clamped << 1));
    if (info == old) return;
    bool allZero = std::all_of(info.begin(), info.end(), [](char c) { return c == 0; });
    // A block with nothing left in it is removed instead of stored, so clearing the only label
    // leaves no attribute behind.
    if (allZero) {
        removexattr(path.c_str(), FINDER_INFO_XATTR, XATTR_NOFOLLOW);
    } else {
        setxattr(path.c_str(), FINDER_INFO_XATTR, info.data(), info.size(), 0, XATTR_NOFOLLOW);
    }
}

Json readOp(const TagRequest& request) {
    Json tags = Json::object();
    for (const std::string& path : request.paths) {
        // A repeated path that already has its tags in the reply is not read again. Paths without
        // tags are simply missing from the object.
        if (tags.contains(path)) continue;
        if (auto found = rawTags(path)) tags[path] = std::move(*found);
    }
    return tags;
}

std::optional<std::string> writeOp(const TagRequest& request) {
    if (!request.path || !request.tags) return "bad-request";
    // Checked before anything is written, so an item whose status cannot be read is reported with
    // that error and neither attribute is touched.
    platform::ItemStatus status = itemStatus(*request.path);
    if (status.error != 0) return errnoText(status.error);
    return writeTags(*request.path, *request.tags, request.label);
}

Json writeReply(const Json& id, const std::optional<std::string>& error) {
    if (!error) return {{"id", id}, {"ok", true}};
    return {{"id", id}, {"ok", false}, {"error", *error}};
}

}  // namespace

std::optional<std::string> writeTags(const std::string& path, const std::vector<std::string>& tags,
                                     int64_t label) {
    // A failed tag write returns here, leaving the label as it was.
    if (auto error = storeTagList(path, tags)) return error;
    storeLabel(path, label);
    return std::nullopt;
}

std::optional<TagRequest> parseTagRequest(std::string_view line) {
    auto request = parseRequest(line);
    if (!request || !request->is_object()) return std::nullopt;
    TagRequest parsed;
    if (const Json* id = member(*request, "id")) parsed.id = *id;
    parsed.op = stringField(*request, "op").value_or("");
    parsed.paths = stringArray(member(*request, "paths")).value_or(std::vector<std::string>{});
    // No path holds a NUL byte: such a path names nothing ("read" leaves it out, "write" is bad).
    std::erase_if(parsed.paths, [](const std::string& path) { return holdsNul(path); });
    parsed.path = stringField(*request, "path");
    if (parsed.path && holdsNul(*parsed.path)) parsed.path.reset();
    // Kept optional, unlike `paths`: an absent list makes a write a bad request, while an empty
    // one is a valid order to clear the tags.
    parsed.tags = stringArray(member(*request, "tags"));
    parsed.label = intField(*request, "label").value_or(0);
    return parsed;
}

Json answerTagRequest(const TagRequest& request) {
    const Json& id = request.id;
    if (request.op == "read") return {{"id", id}, {"tags", readOp(request)}};
    if (request.op == "write") return writeReply(id, writeOp(request));
    if (request.op == "labels") return {{"id", id}, {"labels", fileLabels()}};
    return {{"id", id}, {"error", "unknown-op"}};
}

void tagsServe(const Args&) {
    LineReader lines(STDIN_FILENO);
    while (auto line = lines.next()) {
        if (auto request = parseTagRequest(*line)) emit(answerTagRequest(*request));
    }
}

}  // namespace tw
