// A user's desktop in a temporary folder: its own data and configuration folders, a system data
// folder of its own ahead of /usr/share (whose MIME database stays readable), and the test's own
// file types. The helper and the desktop's tools (gio, update-desktop-database) run in it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/helper_process.h"

namespace tw::test {

// File types of the private desktop, each with its own file name extension.
inline constexpr const char* TYPE_A = "application/x-tamberwick-a";        // *.twa
inline constexpr const char* TYPE_NONE = "application/x-tamberwick-none";  // *.twn, no application

class PrivateDesktop {
  public:
    PrivateDesktop();

    const std::string& root() const { return dir_.path(); }
    std::string dataHome() const { return dir_ / "data"; }
    std::string configHome() const { return dir_ / "config"; }
    std::string systemData() const { return dir_ / "system"; }
    std::string mimeappsPath() const { return configHome() + "/mimeapps.list"; }
    std::string operator/(const std::string& name) const { return dir_ / name; }

    // Writes a desktop entry `id` (a file name ending in ".desktop") into the user's applications
    // folder, or the system one; returns its path. Call index() after the last one.
    std::string addEntry(const std::string& id, const std::string& contents, bool system = false);
    // An application entry named `name` for the `;`-separated MIME types, plus `extra` lines.
    static std::string entry(const std::string& name, const std::string& mimeTypes,
                             const std::string& extra = "");
    // Indexes both applications folders as the desktop does (update-desktop-database).
    void index() const;
    void writeMimeapps(const std::string& text) const;

    std::map<std::string, std::string> env() const;
    RunOptions options(const std::string& input = "") const;
    // Runs the helper here and returns its only reply line (failing the test otherwise), its
    // "\udcXX" escapes turned back into bytes.
    Json reply(const std::vector<std::string>& args, const std::string& input = "",
               const std::map<std::string, std::string>& moreEnv = {}) const;
    // Runs a program here.
    RunResult run(const std::vector<std::string>& argv) const;

  private:
    TempDir dir_;
};

}  // namespace tw::test
