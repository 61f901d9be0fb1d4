/*
 * Looks up applications by identifier on a deadline worker and emits them as one reply; when time
 * runs out, the reply holds an empty list.
 */
#include <set>

#include "core/reply.h"
#include "desktop/app_name.h"
#include "desktop/applications.h"
#include "desktop/deadline.h"
#include "platform/apps/apps.h"

namespace tw {

namespace {

// One entry an application, under the first identifier that named it.
Json applicationsWithIds(const Args& ids) {
    Json apps = Json::array();
    std::set<std::string> listed;
    for (const std::string& id : ids) {
        auto application = platform::applicationWithId(id);
        // Two identifiers resolving to one path give one entry, under the earlier identifier.
        if (!application || !listed.insert(application->path).second) continue;
        apps.push_back({{"id", id}, {"name", appName(*application)}, {"path", application->path}});
    }
    return apps;
}

}  // namespace

void appsById(const Args& input) {
    // `input` is captured by copy because a late worker can outlive this call.
    auto apps = withinDeadline([input] { return applicationsWithIds(input); });
    emit({{"apps", apps.value_or(Json::array())}});
}

}  // namespace tw
