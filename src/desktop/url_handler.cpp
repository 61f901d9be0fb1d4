/*
 * Answers which application handles a URL scheme, along with the entry values the caller asked
 * for. The arguments are parsed into a request, a valid request is looked up under a deadline, and
 * the result goes out as one reply. A malformed request, a scheme without a handler and a lookup
 * that ran out of time all give the same null "app".
 */
#include <algorithm>
#include <variant>

#include "core/reply.h"
#include "desktop/app_name.h"
#include "desktop/applications.h"
#include "desktop/deadline.h"
#include "platform/apps/apps.h"

namespace tw {

namespace {

constexpr std::string_view KEY_OPTION = "--key";

bool isLowerLetter(char c) {
    return c >= 'a' && c <= 'z';
}

// A lower-case letter, then lower-case letters, digits, "+", "." or "-".
bool isScheme(const std::string& text) {
    if (text.empty() || !isLowerLetter(text[0])) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return isLowerLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
    });
}

// The requested keys' values that are booleans or strings; lists are left out.
Json entryKeys(const platform::Application& application, const std::vector<std::string>& keys) {
    Json values = Json::object();
    for (const std::string& key : keys) {
        auto value = platform::entryValue(application.path, key);
        if (!value) continue;
        // At most one of these two tests can match. For a list neither does, so its key is absent
        // from the reply, not null.
        if (const bool* flag = std::get_if<bool>(&*value)) values[key] = *flag;
        if (const std::string* text = std::get_if<std::string>(&*value)) values[key] = *text;
    }
    return values;
}

// The handler's object, or null when the scheme has none.
Json handlerOf(const UrlHandlerRequest& request) {
    auto application = platform::defaultApplicationForScheme(request.scheme);
    if (!application) return nullptr;
    Json app = {{"path", application->path},
                {"name", appName(*application)},
                {"keys", entryKeys(*application, request.keys)},
                {"id", application->id}};
    if (auto version = platform::latestReleaseVersion(*application)) app["version"] = *version;
    return app;
}

}  // namespace

std::optional<UrlHandlerRequest> urlHandlerRequest(const Args& input) {
    if (input.empty() || !isScheme(input[0])) return std::nullopt;
    UrlHandlerRequest request{input[0], {}};
    for (size_t i = 1; i < input.size(); ++i) {
        // Unknown arguments and a "--key" with nothing after it are skipped, not refused.
        if (input[i] != KEY_OPTION || i + 1 == input.size()) continue;
        // Advancing the index takes the next argument as a key whatever it looks like: "https
        // --key --key" asks for the key "--key".
        const std::string& key = input[++i];
        if (std::find(request.keys.begin(), request.keys.end(), key) == request.keys.end()) {
            request.keys.push_back(key);
        }
    }
    return request;
}

void urlHandler(const Args& input) {
    auto request = urlHandlerRequest(input);
    std::optional<Json> app;
    // The work holds its own copy of the request, so it refers to nothing in this function's
    // frame.
    if (request) app = withinDeadline([request = *request] { return handlerOf(request); });
    emit({{"app", app.value_or(nullptr)}});
}

}  // namespace tw
