// The desktop's applications: which installed applications open which file types and URL schemes,
// the default one for each, setting a default, reading an application's desktop entry and
// starting it on documents. An application is a desktop entry (a .desktop file) in the
// applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS; defaults live in mimeapps.list.
// Implemented on GIO (GDesktopAppInfo) in apps_linux.cpp.
//
// Every call may be made from any one thread at a time; none keeps state between calls except
// GIO's own caches of the applications folders.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::platform {

// One application.
struct Application {
    std::string id;           // its desktop-file id ("org.gnome.Evince.desktop")
    std::string path;         // its desktop entry file
    std::string displayName;  // the name people know it by, in the user's language
};

// The application whose desktop-file id is `id`, given with or without ".desktop"; nothing when
// no installed entry has it (or the entry is hidden or not an application).
std::optional<Application> applicationWithId(const std::string& id);

// The installed application whose desktop entry is the file at `entryPath` (compared as given,
// then with links and "." or ".." resolved); nothing when the file is no installed application's
// entry, for instance one shadowed by an entry of the same id earlier in the search path.
std::optional<Application> applicationAtPath(const std::string& entryPath);

// The display name of the application whose desktop entry is the file at `entryPath` (installed
// or not), as Application::displayName; nothing when the file cannot be read as an application.
std::optional<std::string> applicationDisplayName(const std::string& entryPath);

// The default application for a content type (mimeapps.list, then the registry's order); nothing
// when no application opens the type.
std::optional<Application> defaultApplicationForType(const std::string& contentType);

// Every application that opens the content type (or a supertype of it), in the registry's order:
// defaults and added associations first, then the rest; possibly including the default.
std::vector<Application> applicationsForType(const std::string& contentType);

// The default handler of a URL scheme ("https", "mailto"); nothing when none is set or installed.
std::optional<Application> defaultApplicationForScheme(const std::string& scheme);

// Makes `application` the default for `contentType` in the user's mimeapps.list. Blocks on file
// writes. Nothing on success, else the system's message (in the user's language).
std::optional<std::string> setDefaultApplicationForType(const Application& application,
                                                        const std::string& contentType);

// The default application for the file at `path` (a final link followed), by its content type; by
// its name alone when it does not exist.
std::optional<Application> defaultApplicationForFile(const std::string& path);

// A value of a desktop entry's [Desktop Entry] group, typed as desktop entries type their keys.
struct EntryList {};  // a list-valued key (MimeType, Categories, Keywords, Actions, ...)
using EntryValue = std::variant<bool, std::string, EntryList>;

// The value of `key` in the [Desktop Entry] group of the entry at `entryPath`: booleans (Terminal,
// NoDisplay, ...) as booleans, localized strings (Name, Comment, ...) in the user's language,
// other strings as written (unescaped), lists as EntryList. Nothing when the entry cannot be read
// or lacks the key, or when a boolean key holds something other than true or false.
std::optional<EntryValue> entryValue(const std::string& entryPath, const std::string& key);

// The same two readings on the text of a desktop entry (for tests and the fuzz target).
std::optional<std::string> applicationDisplayNameIn(std::string_view entry);
std::optional<EntryValue> entryValueIn(std::string_view entry, const std::string& key);

// The newest release of the application in its AppStream metainfo
// (DATA_DIR/metainfo/NAME.metainfo.xml or the older appdata names), nothing without one.
std::optional<std::string> latestReleaseVersion(const Application& application);

// Starting an application on files.
struct Launched {
    std::vector<pid_t> pids;  // one process per start: several when the entry takes one file
    std::string error;        // the system's message when it could not be started (pids empty)
};

// Starts `application` on `paths` (none: the application alone), as its desktop entry's Exec line
// says, in the current environment, its standard output and error on /dev/null (an application
// outlives the caller and must not hold its pipes). Every process started is a child of the caller,
// which reaps it (or leaves that to the system by ending).
Launched launchApplication(const Application& application, const std::vector<std::string>& paths);

}  // namespace tw::platform
