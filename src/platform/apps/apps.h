// The desktop's applications: the default one for a file, and starting it on documents. An
// application is a desktop entry (a .desktop file) in the applications folders of $XDG_DATA_HOME
// and $XDG_DATA_DIRS; defaults live in mimeapps.list. Implemented on GIO (GDesktopAppInfo) in
// apps_linux.cpp. Every call may be made from any one thread at a time.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// One application.
struct Application {
    std::string id;           // its desktop-file id ("org.gnome.Evince.desktop")
    std::string path;         // its desktop entry file
    std::string displayName;  // the name people know it by, in the user's language
};

// The default application for the file at `path` (a final link followed), by its content type; by
// its name alone when it does not exist.
std::optional<Application> defaultApplicationForFile(const std::string& path);

// Starting an application on files.
struct Launched {
    std::vector<pid_t> pids;  // one process per start: several when the entry takes one file
    std::string error;        // the system's message when it could not be started (pids empty)
};

// Starts `application` on `paths` (none: the application alone), as its desktop entry's Exec line
// says, in the current environment, its standard streams on /dev/null (an application keeps
// running long after the caller's reply, and must not hold the caller's pipes open). Every process
// started is a child of the caller, which reaps it (or leaves that to the system by ending).
Launched launchApplication(const Application& application, const std::vector<std::string>& paths);

}  // namespace tw::platform
