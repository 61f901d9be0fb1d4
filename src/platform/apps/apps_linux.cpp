/*
 * Looks applications up through GIO, copies what is needed into plain values and releases the GLib
 * objects before returning. Readings of a single desktop entry go another way: the file's text is
 * read up to a size limit, parsed as a key file and queried, so the path and text variants share
 * their logic. Changing a default first checks that the user's mimeapps.list can be parsed,
 * because the registry rewrites that file. Starting an application turns paths into URIs and
 * collects process ids through a callback.
 */
#include "platform/apps/apps.h"

#include <array>
#include <cstdlib>
#include <memory>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/apps/metainfo.h"
#include "platform/contenttype/contenttype.h"
#include "platform/regularfile/regularfile.h"

namespace tw::platform {

namespace {

// Largest desktop entry or metainfo document read: real ones are a few kilobytes, and a larger
// file in a user's folder is no reason to read without end.
constexpr size_t ENTRY_MAX_BYTES = 1u << 20;
constexpr size_t METAINFO_MAX_BYTES = 4u << 20;
// Largest mimeapps.list looked at before a change; a larger one is left to the registry as is.
constexpr size_t MIMEAPPS_MAX_BYTES = 64u << 20;

constexpr const char* ENTRY_GROUP = "Desktop Entry";
constexpr const char* ENTRY_SUFFIX = ".desktop";

// Gives up one GObject reference. A GRef must therefore be built from a call that hands its
// reference over; a borrowed pointer would be released once too often.
template <typename T>
struct GObjectDeleter {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectDeleter<T>>;

// Memory allocated by GLib goes back through g_free, unlike the malloc memory of realpath in
// resolvedPath.
struct GFreeDeleter {
    void operator()(void* memory) const { g_free(memory); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// Borrows info and leaves its reference alone. The three strings belong to the object, so they are
// copied into the result before the owner lets go.
std::optional<Application> applicationOf(GAppInfo* info) {
    // GAppInfo is an interface; the desktop-entry kind is the one that can name its file.
    if (!info || !G_IS_DESKTOP_APP_INFO(info)) return std::nullopt;
    const char* id = g_app_info_get_id(info);
    const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
    const char* name = g_app_info_get_display_name(info);
    // An application without an id or a file could not be found again later, so it is dropped; a
    // missing name merely becomes empty.
    if (!id || !file) return std::nullopt;
    return Application{id, file, name ? name : ""};
}

// Takes the reference.
std::optional<Application> takeApplication(GAppInfo* info) {
    GRef<GAppInfo> owned(info);
    return applicationOf(info);
}

// Takes over both the list and the reference held by each element. Entries that applicationOf
// rejects are left out, the order of the rest is kept, and a null list, which is GLib's empty
// list, gives an empty vector.
std::vector<Application> takeApplications(GList* list) {
    std::vector<Application> applications;
    for (GList* item = list; item; item = item->next) {
        if (auto application = applicationOf(static_cast<GAppInfo*>(item->data))) {
            applications.push_back(*application);
        }
    }
    g_list_free_full(list, g_object_unref);
    return applications;
}

// Null means the text could not be parsed as a key file. Nothing here is specific to desktop
// entries, which is why mimeappsUnparsable can use it as well.
KeyFile entryOf(std::string_view bytes) {
    KeyFile file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), bytes.data(), bytes.size(), G_KEY_FILE_NONE,
                                   nullptr)) {
        return nullptr;
    }
    return file;
}

std::optional<std::string> entryText(const std::string& entryPath) {
    return readRegularFile(entryPath, ENTRY_MAX_BYTES);
}

// Both "org.gnome.Evince" and "org.gnome.Evince.desktop" give the latter.
std::string withSuffix(const std::string& id) {
    return id.ends_with(ENTRY_SUFFIX) ? id : id + ENTRY_SUFFIX;
}

// Empty when the path does not resolve, for instance because the file is gone. Callers must test
// for that before comparing, or two unresolvable paths would look equal. realpath allocates with
// malloc, hence free as the deleter.
std::string resolvedPath(const std::string& path) {
    std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
    return real ? std::string(real.get()) : std::string();
}

// Decides which key file getter entryValueIn uses, and so which alternative of EntryValue comes
// back.
enum class KeyKind { Boolean, LocaleString, String, List };

struct KnownKey {
    const char* name;
    KeyKind kind;
};

// The keys of the [Desktop Entry] group that desktop entries define, by their type.
constexpr KnownKey KNOWN_KEYS[] = {
    {"Type", KeyKind::String},
    {"Version", KeyKind::String},
    {"Name", KeyKind::LocaleString},
    {"GenericName", KeyKind::LocaleString},
    {"NoDisplay", KeyKind::Boolean},
    {"Comment", KeyKind::LocaleString},
    {"Icon", KeyKind::LocaleString},
    {"Hidden", KeyKind::Boolean},
    {"OnlyShowIn", KeyKind::List},
    {"NotShowIn", KeyKind::List},
    {"DBusActivatable", KeyKind::Boolean},
    {"TryExec", KeyKind::String},
    {"Exec", KeyKind::String},
    {"Path", KeyKind::String},
    {"Terminal", KeyKind::Boolean},
    {"Actions", KeyKind::List},
    {"MimeType", KeyKind::List},
    {"Categories", KeyKind::List},
    {"Implements", KeyKind::List},
    {"Keywords", KeyKind::List},
    {"StartupNotify", KeyKind::Boolean},
    {"StartupWMClass", KeyKind::String},
    {"URL", KeyKind::String},
    {"PrefersNonDefaultGPU", KeyKind::Boolean},
    {"SingleMainWindow", KeyKind::Boolean},
};

// Keys of the standard have their own types; other keys ("X-...") are strings, which may be
// localized like any string.
KeyKind kindOf(const std::string& key) {
    for (const KnownKey& known : KNOWN_KEYS) {
        if (key == known.name) return known.kind;
    }
    // A key that already names its language, such as "Name[de]", is not in the table and is read
    // exactly as asked; "X-Foo" has no bracket and gets the user's translation if there is one.
    return key.find('[') == std::string::npos ? KeyKind::LocaleString : KeyKind::String;
}

// Takes ownership of text and frees it after copying; the null of a failed getter becomes nothing.
std::optional<std::string> takeText(char* text) {
    GText owned(text);
    if (!owned) return std::nullopt;
    return std::string(owned.get());
}

// Goes on past a file that is readable but yields no release, so the result is the first version
// found in the order of names.
std::optional<std::string> firstReadable(const std::array<std::string, 4>& names,
                                         const std::string& folder) {
    for (const std::string& name : names) {
        auto bytes = readRegularFile(folder + "/" + name, METAINFO_MAX_BYTES);
        if (!bytes) continue;
        if (auto version = latestReleaseIn(*bytes)) return version;
    }
    return std::nullopt;
}

// GIO calls this with the id of a process it has started; data is the pids vector that
// launchApplication passes along.
void collectPid(GDesktopAppInfo*, GPid pid, void* data) {
    static_cast<std::vector<pid_t>*>(data)->push_back(pid);
}

}  // namespace

std::optional<Application> applicationWithId(const std::string& id) {
    // Without this an empty id would be looked up as ".desktop".
    if (id.empty()) return std::nullopt;
    return takeApplication(
        reinterpret_cast<GAppInfo*>(g_desktop_app_info_new(withSuffix(id).c_str())));
}

std::optional<Application> applicationAtPath(const std::string& entryPath) {
    std::vector<Application> all = takeApplications(g_app_info_get_all());
    // Plain comparison goes first: it needs no file access, and an entry listed under exactly this
    // path wins over another that merely links to the same file.
    for (const Application& application : all) {
        if (application.path == entryPath) return application;
    }
    std::string wanted = resolvedPath(entryPath);
    // An unresolvable path ends the search here, since it would otherwise match any listed entry
    // that does not resolve either.
    if (wanted.empty()) return std::nullopt;
    for (const Application& application : all) {
        if (resolvedPath(application.path) == wanted) return application;
    }
    return std::nullopt;
}

std::optional<std::string> applicationDisplayName(const std::string& entryPath) {
    auto text = entryText(entryPath);
    return text ? applicationDisplayNameIn(*text) : std::nullopt;
}

std::optional<std::string> applicationDisplayNameIn(std::string_view entry) {
    KeyFile file = entryOf(entry);
    if (!file) return std::nullopt;
    // An object made from a key file has no file name, so applicationOf would reject it; the name
    // is asked for directly instead. GIO prefers X-GNOME-FullName over Name, so the result can
    // differ from entryValueIn for "Name".
    GRef<GDesktopAppInfo> info(g_desktop_app_info_new_from_keyfile(file.get()));
    if (!info) return std::nullopt;
    const char* name = g_app_info_get_display_name(G_APP_INFO(info.get()));
    if (!name) return std::nullopt;
    return std::string(name);
}

std::optional<Application> defaultApplicationForType(const std::string& contentType) {
    // FALSE also admits applications whose Exec line takes plain file paths rather than URIs.
    return takeApplication(g_app_info_get_default_for_type(contentType.c_str(), FALSE));
}

std::vector<Application> applicationsForType(const std::string& contentType) {
    return takeApplications(g_app_info_get_all_for_type(contentType.c_str()));
}

std::optional<Application> defaultApplicationForScheme(const std::string& scheme) {
    return takeApplication(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
}

namespace {

// The registry rewrites the user's mimeapps.list from what it could parse of it: a file it cannot
// parse at all (one stray line is enough) would be replaced by the one new association, losing
// every other. Such a file is left alone. One that is missing, no regular file (the registry's own
// blocking open then decides) or larger than we look at is left to the registry.
bool mimeappsUnparsable() {
    std::string path = std::string(g_get_user_config_dir()) + "/mimeapps.list";
    auto text = readRegularFile(path, MIMEAPPS_MAX_BYTES);
    // True only for a file that was read and then failed to parse; when no text could be had the
    // answer is false and the change goes ahead.
    return text && !entryOf(*text);
}

}  // namespace

std::optional<std::string> setDefaultApplicationForType(const Application& application,
                                                        const std::string& contentType) {
    // Looked up by id alone and with the id as given: the registry stores associations by id, so
    // an entry known just by its path cannot become a default.
    GRef<GDesktopAppInfo> info(g_desktop_app_info_new(application.id.c_str()));
    if (!info) return std::string("The application is no longer installed.");
    // Has to come before the call below, which already writes the file.
    if (mimeappsUnparsable()) {
        return std::string(
            "mimeapps.list holds lines that are not associations; it was left unchanged.");
    }
    GError* error = nullptr;
    if (g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), contentType.c_str(), &error)) {
        return std::nullopt;
    }
    // The message is copied before the error that owns it is cleared.
    std::string message = error ? error->message : "The default application could not be set.";
    g_clear_error(&error);
    return message;
}

std::optional<Application> defaultApplicationForFile(const std::string& path) {
    auto type = itemType(path, Links::Follow);
    // The content type found for the item takes precedence; the name decides only when itemType
    // returns nothing.
    return defaultApplicationForType(type ? type->contentType : contentTypeForName(path));
}

std::optional<EntryValue> entryValue(const std::string& entryPath, const std::string& key) {
    auto text = entryText(entryPath);
    return text ? entryValueIn(*text, key) : std::nullopt;
}

std::optional<EntryValue> entryValueIn(std::string_view entry, const std::string& key) {
    KeyFile file = entryOf(entry);
    // The key must be present literally: an entry with "Name[de]" but no "Name" gives nothing for
    // "Name".
    if (!file || !g_key_file_has_key(file.get(), ENTRY_GROUP, key.c_str(), nullptr)) {
        return std::nullopt;
    }
    switch (kindOf(key)) {
        case KeyKind::Boolean: {
            GError* error = nullptr;
            // The getter returns false both for a false value and for one it cannot parse; the
            // error tells them apart.
            bool value = g_key_file_get_boolean(file.get(), ENTRY_GROUP, key.c_str(), &error);
            if (error) {
                g_error_free(error);
                return std::nullopt;
            }
            return EntryValue(value);
        }
        case KeyKind::List:
            // Reports that the key holds a list, without its items.
            return EntryValue(EntryList{});
        case KeyKind::LocaleString:
            // The null locale stands for the user's languages; without a matching translation the
            // plain value is returned.
            return takeText(g_key_file_get_locale_string(file.get(), ENTRY_GROUP, key.c_str(),
                                                         nullptr, nullptr));
        case KeyKind::String:
            return takeText(g_key_file_get_string(file.get(), ENTRY_GROUP, key.c_str(), nullptr));
    }
    return std::nullopt;
}

std::optional<std::string> latestReleaseVersion(const Application& application) {
    std::string base = application.id;
    if (base.ends_with(ENTRY_SUFFIX)) base.resize(base.size() - std::string(ENTRY_SUFFIX).size());
    // The base becomes part of a file name below, so a slash in it would lead into another folder.
    if (base.empty() || base.find('/') != std::string::npos) return std::nullopt;
    // For "org.gnome.Evince.desktop" the names start with "org.gnome.Evince.metainfo.xml" and end
    // with "org.gnome.Evince.desktop.appdata.xml"; the order is the order of preference within one
    // folder.
    const std::array<std::string, 4> names = {base + ".metainfo.xml", base + ".appdata.xml",
                                              application.id + ".metainfo.xml",
                                              application.id + ".appdata.xml"};
    // The user's data folder comes first, so metadata there outranks the system's.
    std::vector<std::string> dataDirs = {g_get_user_data_dir()};
    for (const char* const* dir = g_get_system_data_dirs(); *dir; ++dir)
        dataDirs.emplace_back(*dir);
    // Both subfolders of one data folder are tried before the next, so a version in the user's
    // appdata is preferred to one in the system's metainfo.
    for (const std::string& dir : dataDirs) {
        if (auto version = firstReadable(names, dir + "/metainfo")) return version;
        if (auto version = firstReadable(names, dir + "/appdata")) return version;
    }
    return std::nullopt;
}

Launched launchApplication(const Application& application, const std::vector<std::string>& paths) {
    Launched launched;
    GRef<GDesktopAppInfo> info(g_desktop_app_info_new(application.id.c_str()));
    // Falls back on the entry file itself, so an application whose id is not found among the
    // installed ones can still be started.
    if (!info) info.reset(g_desktop_app_info_new_from_filename(application.path.c_str()));
    if (!info) {
        launched.error = "The application can't be found.";
        return launched;
    }
    // No paths leaves the list null, which starts the application without documents.
    GList* uris = nullptr;
    for (const std::string& path : paths) {
        GRef<GFile> file(g_file_new_for_path(path.c_str()));
        // g_list_append returns the head of the list, which changes on the first append, so the
        // result must be stored. The URI text is owned by the list until g_list_free_full releases
        // it below.
        uris = g_list_append(uris, g_file_get_uri(file.get()));
    }
    GRef<GAppLaunchContext> context(g_app_launch_context_new());
    GError* error = nullptr;
    // Not reaped by GLib: the pid stays that of the started process, which the caller may watch.
    // Its standard output and error go to /dev/null: an application outlives the caller's reply
    // and must not hold the caller's pipes open (a parent reading to their end would wait for it).
    auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                             G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    bool started =
        g_desktop_app_info_launch_uris_as_manager(info.get(), uris, context.get(), flags, nullptr,
                                                  nullptr, collectPid, &launched.pids, &error);
    g_list_free_full(uris, g_free);
    if (!started) {
        // Drops ids that may have been collected before the failure, so that an error always comes
        // with an empty list.
        launched.pids.clear();
        launched.error = error ? error->message : "The application could not be started.";
    }
    g_clear_error(&error);
    return launched;
}

}  // namespace tw::platform
