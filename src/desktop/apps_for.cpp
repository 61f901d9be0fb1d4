#include <algorithm>
#include <set>

#include "core/reply.h"
#include "desktop/app_name.h"
#include "desktop/applications.h"
#include "desktop/deadline.h"
#include "platform/apps/apps.h"
#include "platform/collate/collate.h"
#include "platform/contenttype/contenttype.h"

namespace tw {

namespace {

Json entry(const platform::Application& application, bool isDefault) {
    return {{"name", appName(application)}, {"path", application.path}, {"isDefault", isDefault}};
}

// The type the file would be opened as: a link stands for what it points to, and a file that does
// not exist is known by its name.
std::string openedType(const std::string& path) {
    auto type = platform::itemType(path, platform::Links::Follow);
    return type ? type->contentType : platform::contentTypeForName(path);
}

// The default application first, then the others sorted by name.
Json applicationsFor(const std::string& path) {
    Json apps = Json::array();
    std::string type = openedType(path);
    std::set<std::string> listed;
    if (auto chosen = platform::defaultApplicationForType(type)) {
        apps.push_back(entry(*chosen, true));
        listed.insert(chosen->path);
    }
    std::vector<Json> others;
    for (const platform::Application& application : platform::applicationsForType(type)) {
        if (!listed.insert(application.path).second) continue;
        others.push_back(entry(application, false));
    }
    platform::NameOrder order;
    std::stable_sort(others.begin(), others.end(), [&](const Json& a, const Json& b) {
        return order.before(a["name"].get<std::string>(), b["name"].get<std::string>());
    });
    for (Json& other : others)
        apps.push_back(std::move(other));
    return apps;
}

}  // namespace

void appsFor(const Args& input) {
    std::optional<Json> apps;
    if (!input.empty()) apps = withinDeadline([path = input[0]] { return applicationsFor(path); });
    emit({{"apps", apps.value_or(Json::array())}});
}

}  // namespace tw
