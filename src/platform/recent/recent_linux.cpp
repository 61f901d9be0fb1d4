/*
 * Looks up when a file was last used by turning its path into a URI, reading the desktop's list
 * and searching it for that URI. lastUsedTime does the file access and hands the text to
 * lastUsedTimeIn, which gathers the entry's visited, modified and per-application times and keeps
 * the greatest.
 */
#include "platform/recent/recent.h"

#include <memory>

#include <glib.h>

#include "platform/regularfile/regularfile.h"

namespace tw::platform {

namespace {

// Desktops cap the list at a few hundred or thousand entries; past this size it is not read.
constexpr size_t RECENT_MAX_BYTES = 64u << 20;

constexpr const char* RECENT_FILE = "recently-used.xbel";

struct BookmarkDeleter {
    void operator()(GBookmarkFile* file) const { g_bookmark_file_free(file); }
};

// Reads moment without releasing it. The microseconds become the fraction: 250000 adds 0.25.
std::optional<double> secondsOf(GDateTime* moment) {
    if (!moment) return std::nullopt;
    return static_cast<double>(g_date_time_to_unix(moment)) +
           g_date_time_get_microsecond(moment) / 1e6;
}

// A missing candidate changes nothing, so times that are absent can be passed in unchecked.
void keepLatest(std::optional<double>& latest, std::optional<double> candidate) {
    if (candidate && (!latest || *candidate > *latest)) latest = candidate;
}

}  // namespace

std::optional<double> lastUsedTimeIn(std::string_view xbel, const std::string& uri) {
    if (xbel.empty()) return std::nullopt;
    std::unique_ptr<GBookmarkFile, BookmarkDeleter> list(g_bookmark_file_new());
    if (!g_bookmark_file_load_from_data(list.get(), xbel.data(), xbel.size(), nullptr) ||
        !g_bookmark_file_has_item(list.get(), uri.c_str())) {
        return std::nullopt;
    }
    std::optional<double> latest;
    keepLatest(latest,
               secondsOf(g_bookmark_file_get_visited_date_time(list.get(), uri.c_str(), nullptr)));
    keepLatest(latest,
               secondsOf(g_bookmark_file_get_modified_date_time(list.get(), uri.c_str(), nullptr)));
    gsize count = 0;
    char** applications =
        g_bookmark_file_get_applications(list.get(), uri.c_str(), &count, nullptr);
    // With a visited time of 100, a modified time of 250.5 and an application stamp of 300, the
    // result is 300. An application whose details cannot be read is skipped.
    for (gsize i = 0; applications && i < count; ++i) {
        GDateTime* stamp = nullptr;
        if (g_bookmark_file_get_application_info(list.get(), uri.c_str(), applications[i], nullptr,
                                                 nullptr, &stamp, nullptr)) {
            keepLatest(latest, secondsOf(stamp));
        }
    }
    g_strfreev(applications);
    return latest;
}

std::optional<double> lastUsedTime(const std::string& path) {
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return std::nullopt;
    std::string fileUri(uri);
    g_free(uri);
    auto bytes =
        readRegularFile(std::string(g_get_user_data_dir()) + "/" + RECENT_FILE, RECENT_MAX_BYTES);
    if (!bytes) return std::nullopt;
    return lastUsedTimeIn(*bytes, fileUri);
}

}  // namespace tw::platform
