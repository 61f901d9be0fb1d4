// Applications over GIO.
#include "platform/apps/apps.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace tw::platform {

namespace {

void collectPid(GDesktopAppInfo*, GPid pid, gpointer pids) {
    static_cast<std::vector<pid_t>*>(pids)->push_back(pid);
}

std::string contentTypeOf(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                        G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    g_object_unref(file);
    std::string type;
    if (info) {
        if (const char* found = g_file_info_get_content_type(info)) type = found;
        g_object_unref(info);
    }
    if (type.empty()) {
        gchar* guessed = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
        if (guessed) type = guessed;
        g_free(guessed);
    }
    return type;
}

}  // namespace

std::optional<Application> defaultApplicationForFile(const std::string& path) {
    std::string type = contentTypeOf(path);
    if (type.empty()) return std::nullopt;
    GAppInfo* info = g_app_info_get_default_for_type(type.c_str(), FALSE);
    if (!info) return std::nullopt;
    Application application;
    if (const char* id = g_app_info_get_id(info)) application.id = id;
    if (G_IS_DESKTOP_APP_INFO(info)) {
        if (const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)))
            application.path = file;
    }
    if (const char* name = g_app_info_get_display_name(info)) application.displayName = name;
    g_object_unref(info);
    return application;
}

Launched launchApplication(const Application& application, const std::vector<std::string>& paths) {
    Launched launched;
    GDesktopAppInfo* info = g_desktop_app_info_new(application.id.c_str());
    if (!info) info = g_desktop_app_info_new_from_filename(application.path.c_str());
    if (!info) {
        launched.error = "The application can't be found.";
        return launched;
    }
    GList* uris = nullptr;
    for (const std::string& path : paths) {
        GFile* file = g_file_new_for_path(path.c_str());
        uris = g_list_append(uris, g_file_get_uri(file));
        g_object_unref(file);
    }
    GAppLaunchContext* context = g_app_launch_context_new();
    GError* error = nullptr;
    auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                             G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    bool started = g_desktop_app_info_launch_uris_as_manager(
        info, uris, context, flags, nullptr, nullptr, collectPid, &launched.pids, &error);
    g_list_free_full(uris, g_free);
    g_object_unref(context);
    g_object_unref(info);
    if (!started) {
        launched.pids.clear();
        launched.error = error ? error->message : "The application could not be started.";
    }
    g_clear_error(&error);
    return launched;
}

}  // namespace tw::platform
