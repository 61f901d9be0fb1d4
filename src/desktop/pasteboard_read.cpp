#include <algorithm>

#include "core/bytes_text.h"
#include "core/options.h"
#include "desktop/file_url.h"
#include "desktop/pasteboard.h"
#include "desktop/reply_once.h"
#include "platform/clipboard/clipboard.h"
#include "platform/plist/plist.h"

namespace tw {

namespace {
constexpr const char* MESSAGE_TOO_LARGE = "The clipboard holds more than can be read at once.";

bool holds(const std::vector<std::string>& targets, std::string_view name) {
    return std::find(targets.begin(), targets.end(), name) != targets.end();
}

// What a conversion gave, as the reply carries it; `tooLarge` when it was refused for its size.
struct Contents {
    std::optional<std::string> text;
    bool tooLarge = false;
};

Contents contentsOf(platform::ClipboardReader& reader, const std::string& target) {
    platform::Conversion answer = reader.convert(target);
    if (answer.status == platform::ConvertStatus::TooLarge) return {std::nullopt, true};
    if (answer.status != platform::ConvertStatus::Data) return {};
    return {std::move(answer.bytes), false};
}

// The file URLs of the URI list on the clipboard, each with its path.
struct FileItems {
    std::vector<std::string> urls;
    std::vector<std::string> paths;
    bool tooLarge = false;
};

FileItems fileItems(platform::ClipboardReader& reader, const std::vector<std::string>& targets) {
    FileItems items;
    if (!holds(targets, URI_LIST_TARGET)) return items;
    Contents list = contentsOf(reader, URI_LIST_TARGET);
    items.tooLarge = list.tooLarge;
    if (!list.text) return items;
    for (std::string& uri : uriListItems(*list.text)) {
        auto path = pathOfFileUrl(uri);
        if (!path) continue;
        items.urls.push_back(std::move(uri));
        items.paths.push_back(std::move(*path));
    }
    return items;
}

// Every path as a list of strings in the XML property list form; the owner's own representation
// when it offers one.
Contents filenames(platform::ClipboardReader& reader, const std::vector<std::string>& targets,
                   const FileItems& items) {
    if (holds(targets, FILENAMES_TYPE)) return contentsOf(reader, FILENAMES_TYPE);
    if (items.paths.empty()) return {std::nullopt, items.tooLarge};
    return {platform::encodeStringArrayXml(items.paths), false};
}

Json textOrNull(const std::optional<std::string>& bytes) {
    return bytes ? Json(replacingInvalidUtf8(*bytes)) : Json(nullptr);
}

// The contents of one type: the two file identifiers are made from the URI list; any other name
// is asked of the owner as a target.
Contents typeContents(platform::ClipboardReader& reader, const std::vector<std::string>& targets,
                      const std::string& type) {
    if (type == FILE_URL_TYPE && !holds(targets, FILE_URL_TYPE)) {
        FileItems items = fileItems(reader, targets);
        if (items.urls.empty()) return {std::nullopt, items.tooLarge};
        return {items.urls.front(), false};
    }
    if (type == FILENAMES_TYPE && !holds(targets, FILENAMES_TYPE))
        return filenames(reader, targets, fileItems(reader, targets));
    return contentsOf(reader, type);
}

Json replyFor(platform::ClipboardReader& reader, const PasteboardReadOptions& options) {
    if (options.typesOnly) {
        // The stamp before the targets: should another owner take over between the two, the
        // caller sees the old stamp and looks again, instead of keeping the old owner's answer
        // under the new owner's stamp for good.
        uint64_t stamp = reader.ownerStamp();
        std::vector<std::string> targets = reader.targets();
        bool files = holds(targets, URI_LIST_TARGET) || holds(targets, FILENAMES_TYPE);
        return {{"ok", true}, {"files", files}, {"changeCount", stamp}};
    }
    std::vector<std::string> targets = reader.targets();
    bool files = holds(targets, URI_LIST_TARGET) || holds(targets, FILENAMES_TYPE);
    if (options.type) {
        Contents data = typeContents(reader, targets, *options.type);
        if (data.tooLarge) return failureReply("too-large", MESSAGE_TOO_LARGE);
        return {{"ok", true}, {"types", targets}, {"data", textOrNull(data.text)}};
    }
    if (!files) return {{"ok", true}, {"files", false}};
    FileItems items = fileItems(reader, targets);
    Contents paths = filenames(reader, targets, items);
    if (items.tooLarge || paths.tooLarge) return failureReply("too-large", MESSAGE_TOO_LARGE);
    Json types = Json::object();
    // Paths are names: they keep their exact bytes.
    if (paths.text) types[FILENAMES_TYPE] = *paths.text;
    if (!items.urls.empty()) types[FILE_URL_TYPE] = items.urls.front();
    return {{"ok", true}, {"files", true}, {"types", types}};
}

}  // namespace

PasteboardReadOptions pasteboardReadOptions(const Args& arguments) {
    return {pasteboardFrom(arguments), hasFlag(arguments, "--types-only"),
            optionValue(arguments, "--type"), hasFlag(arguments, "--release")};
}

void pasteboardRead(const Args& arguments) {
    PasteboardReadOptions options = pasteboardReadOptions(arguments);
    if (!platform::validSelectionName(options.selection)) {
        emit(failureReply("bad-request", MESSAGE_BAD_NAME));
        return;
    }
    if (auto why = platform::clipboardUnavailable()) {
        emit(failureReply("unavailable", *why));
        return;
    }
    ReplyOnce reply;
    auto reader = platform::ClipboardReader::open(options.selection, [&reply] {
        reply.emit(failureReply("read-failed", "The display went away or stopped answering."));
    });
    if (!reader) {
        reply.emit(failureReply("read-failed", "There is no display to read the clipboard from."));
        return;
    }
    reply.emit(replyFor(*reader, options));
    if (options.release) reader->releaseOwn();
}

}  // namespace tw
