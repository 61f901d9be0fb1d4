#include "core/bytes_text.h"
#include "core/request.h"
#include "files/trash.h"
#include "platform/stopsignal/stopsignal.h"
#include "platform/trash/trash.h"

namespace tw {

std::optional<std::vector<RestoreItem>> parseRestoreRequest(const Json& document) {
    if (!document.is_array()) return std::nullopt;
    std::vector<RestoreItem> items;
    for (const Json& object : document) {
        if (!onlyStringMembers(object)) return std::nullopt;
        auto from = stringField(object, "from");
        auto to = stringField(object, "to");
        if ((from && holdsNul(*from)) || (to && holdsNul(*to))) return std::nullopt;
        if (from && to) items.push_back({*from, *to});
    }
    return items;
}

void restore(const Args&) {
    auto document = readStdinJSON();
    auto items = document ? parseRestoreRequest(*document) : std::nullopt;
    if (!items) {
        emit({{"error", "bad-input"}});
        return;
    }
    // A move across volumes copies: a file manager quitting stops it, rolled back, and the moves
    // not made yet are reported as stopped.
    platform::catchStopSignals();
    auto keepGoing = [] { return !platform::stopRequested(); };
    Json results = Json::array();
    for (const RestoreItem& item : *items) {
        Json result = {{"from", item.from}, {"to", item.to}};
        if (auto error = platform::moveItem(item.from, item.to, keepGoing)) {
            result["error"] = error->description;
        } else {
            // Out of a trash, the item must not stay listed there.
            platform::forgetTrashEntry(item.from);
        }
        results.push_back(std::move(result));
    }
    emit({{"results", results}});
}

}  // namespace tw
