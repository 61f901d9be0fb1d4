/*
 * Trashes the paths in argument order and carries on after a failure, so the single reply has one
 * result per path, with `error`, `trashed` or neither.
 */
#include "files/trash.h"

#include "platform/trash/trash.h"

namespace tw {

void trash(const Args& paths) {
    Json results = Json::array();
    for (const std::string& path : paths) {
        platform::TrashResult outcome = platform::trashItem(path);
        Json result = {{"path", path}};
        if (outcome.error) {
            result["error"] = outcome.error->description;
        } else if (outcome.trashed) {
            result["trashed"] = *outcome.trashed;
        }
        results.push_back(std::move(result));
    }
    emit({{"results", results}});
}

}  // namespace tw
