#include <unistd.h>

#include "core/bytes_text.h"
#include "core/options.h"
#include "core/request.h"
#include "desktop/file_url.h"
#include "desktop/pasteboard.h"
#include "desktop/reply_once.h"
#include "platform/clipboard/clipboard.h"

namespace tw {

namespace {

std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
    std::string text;
    for (size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) text += separator;
        text += lines[index];
    }
    return text;
}

// What file managers offer for copied files: the URIs (CR LF after each, as URI lists are
// written), the same list after "copy" in the form desktop file managers paste from, and the
// names as text.
// Nothing when a relative path cannot be made absolute.
std::optional<std::vector<platform::ClipboardTarget>> fileTargets(
    const std::vector<std::string>& paths) {
    std::vector<std::string> urls;
    std::vector<std::string> names;
    for (const std::string& path : paths) {
        auto absolute = absolutePath(path);
        if (!absolute) return std::nullopt;
        urls.push_back(fileUrl(*absolute));
        names.push_back(lastComponent(path));
    }
    std::string uriList;
    for (const std::string& url : urls)
        uriList += url + "\r\n";
    // Text targets are UTF-8 by name, and readers that check may drop the whole text: a byte of
    // a name that is not UTF-8 shows as U+FFFD there (the URIs carry every name exactly).
    std::string text = replacingInvalidUtf8(joined(names, "\n"));
    return std::vector<platform::ClipboardTarget>{
        {URI_LIST_TARGET, uriList},
        {"x-special/gnome-copied-files", "copy\n" + joined(urls, "\n")},
        {"UTF8_STRING", text},
        {"text/plain;charset=utf-8", text},
    };
}

// Ends the process once the owner is running. The owner was just forked from this process and
// shares every page of it: unwinding (destructors, freeing) would have each page it writes copied
// first, some milliseconds on a small machine. The reply went straight to the descriptor and
// nothing else is pending.
[[noreturn]] void endAtOnce() {
    _exit(0);
}

}  // namespace

std::string pasteboardFrom(const Args& arguments) {
    return optionValue(arguments, "--name").value_or(platform::CLIPBOARD_SELECTION);
}

std::optional<std::vector<std::string>> parsePasteboardPaths(const Json& request) {
    auto paths = stringArray(member(request, "paths"));
    if (!paths || paths->empty()) return std::nullopt;
    for (const std::string& path : *paths) {
        if (holdsNul(path) || path.empty()) return std::nullopt;
    }
    return paths;
}

void pasteboardWrite(const Args& arguments) {
    std::string selection = pasteboardFrom(arguments);
    auto request = readStdinJSON();
    auto paths = request ? parsePasteboardPaths(*request) : std::nullopt;
    if (!paths) {
        emit({{"ok", false}, {"error", "bad-request"}});
        return;
    }
    if (!platform::validSelectionName(selection)) {
        emit(failureReply("bad-request", MESSAGE_BAD_NAME));
        return;
    }
    auto targets = fileTargets(*paths);
    if (!targets) {
        emit(failureReply("write-failed",
                          "The current folder cannot be found, so relative paths name no file."));
        return;
    }
    if (auto why = platform::clipboardUnavailable()) {
        emit(failureReply("unavailable", *why));
        return;
    }
    // The owner process starts as a copy of this one and keeps it for as long as the selection
    // lasts: only the targets go with it, not the request they were made from.
    size_t count = paths->size();
    request.reset();
    paths.reset();
    ReplyOnce reply;
    auto outcome = platform::ownSelection(selection, *targets, [&reply] {
        reply.emit(failureReply("write-failed", "The display went away or stopped answering."));
    });
    switch (outcome) {
        case platform::OwnOutcome::Owned:
            reply.emit({{"ok", true}, {"count", count}});
            endAtOnce();
        case platform::OwnOutcome::InvalidName:
            reply.emit(failureReply("bad-request", MESSAGE_BAD_NAME));
            return;
        case platform::OwnOutcome::NoDisplay:
            reply.emit(failureReply("write-failed", "There is no display to hold the clipboard."));
            return;
        case platform::OwnOutcome::Refused:
            reply.emit(failureReply("write-failed", "The clipboard could not be taken over."));
            return;
    }
}

}  // namespace tw
