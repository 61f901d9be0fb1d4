// The application commands: which applications open a file, which are installed under given
// identifiers, which handles a URL scheme, and making one the default for a file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/state.h"

namespace tw {

// `apps-for PATH`: {"apps":[{"name","path","isDefault"}...]}, the default first, the others
// sorted by name. Receives the path alone.
void appsFor(const Args& input);

// `apps-by-id ID...`: {"apps":[{"id","name","path"}...]} in argument order, one entry an
// application.
void appsById(const Args& input);

// `url-handler SCHEME [--key NAME]...`: {"app":{"path","name","keys","id","version"}} or
// {"app":null}.
void urlHandler(const Args& input);

// `set-default-app` with {"path","app"} on standard input.
void setDefaultApp(const Args& input);

// What `url-handler` was asked, read from its arguments.
struct UrlHandlerRequest {
    std::string scheme;
    std::vector<std::string> keys;  // requested entry keys, in order, each once
};

// The request of `url-handler`; nothing when there is no scheme or it is not one (a lower-case
// letter, then lower-case letters, digits, "+", "." or "-").
std::optional<UrlHandlerRequest> urlHandlerRequest(const Args& input);

}  // namespace tw
