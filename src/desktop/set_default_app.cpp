#include "core/bytes_text.h"
#include "core/request.h"
#include "desktop/app_name.h"
#include "desktop/applications.h"
#include "desktop/deadline.h"
#include "platform/apps/apps.h"
#include "platform/contenttype/contenttype.h"

namespace tw {

namespace {

constexpr const char* MESSAGE_NOT_AN_APPLICATION = "The application can't be found.";

struct SetDefaultRequest {
    std::string path;
    std::string app;
};

std::optional<SetDefaultRequest> readRequest() {
    auto document = readStdinJSON();
    if (!document) return std::nullopt;
    auto path = stringField(*document, "path");
    auto app = stringField(*document, "app");
    if (!path || !app || holdsNul(*path) || holdsNul(*app)) return std::nullopt;
    return SetDefaultRequest{*path, *app};
}

Json failure(std::string_view error) {
    return {{"ok", false}, {"error", error}};
}

// The type the file is opened as (a link by its target, a missing file by its name).
std::string openedType(const std::string& path) {
    auto type = platform::itemType(path, platform::Links::Follow);
    return type ? type->contentType : platform::contentTypeForName(path);
}

// Makes the change and answers with the application the registry names afterwards, which need not
// be the one asked for.
Json changeDefault(const SetDefaultRequest& request) {
    auto application = platform::applicationAtPath(request.app);
    if (!application) return failure(MESSAGE_NOT_AN_APPLICATION);
    auto type = openedType(request.path);
    if (auto error = platform::setDefaultApplicationForType(*application, type)) {
        return failure(*error);
    }
    auto now = platform::defaultApplicationForType(type);
    if (!now) return {{"ok", true}};
    return {{"ok", true}, {"app", {{"name", appName(*now)}, {"path", now->path}}}};
}

}  // namespace

void setDefaultApp(const Args&) {
    auto request = readRequest();
    if (!request) {
        emit(failure("bad-request"));
        return;
    }
    // The registry writes mimeapps.list on a thread of its own; the answer waits for its
    // confirmation at most REGISTRY_TIMEOUT.
    auto reply = withinDeadline([request = *request] { return changeDefault(request); });
    emit(reply.value_or(failure("timeout")));
}

}  // namespace tw
