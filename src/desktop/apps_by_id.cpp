#include <set>

#include "core/reply.h"
#include "desktop/app_name.h"
#include "desktop/applications.h"
#include "platform/apps/apps.h"

namespace tw {

void appsById(const Args& input) {
    Json apps = Json::array();
    std::set<std::string> listed;
    for (const std::string& id : input) {
        auto application = platform::applicationWithId(id);
        if (!application || !listed.insert(application->path).second) continue;
        apps.push_back({{"id", id}, {"name", appName(*application)}, {"path", application->path}});
    }
    emit({{"apps", apps}});
}

}  // namespace tw
