/*
 * Builds a throwaway desktop on disk and runs programs against it. The constructor makes the
 * folders and compiles the MIME database; entries are then added and indexed, and commands run
 * after that. Both ways to run something, `run` and `reply`, take their environment from `env()`
 * by way of `options()`, so the desktop tools and the helper see the same folders. Failed steps
 * are recorded as non-fatal test failures, so the test goes on after them.
 */
#include "private_desktop.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/request.h"

namespace tw::test {

namespace {

constexpr const char* MIME_PACKAGE = R"(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-tamberwick-a">
    <comment>Tamberwick test document</comment>
    <glob pattern="*.twa"/>
  </mime-type>
  <mime-type type="application/x-tamberwick-none">
    <comment>Tamberwick document nobody opens</comment>
    <glob pattern="*.twn"/>
  </mime-type>
</mime-info>
)";

// Makes each parent in turn, as mkdir creates one level only: "/tmp/x/data" gives "/tmp",
// "/tmp/x", then the whole path, when `find` returns npos and `substr` takes everything. Results
// of mkdir are ignored because the upper folders usually exist already. The path must be absolute.
void makeFolder(const std::string& path) {
    std::string partial;
    for (size_t at = 1; at != std::string::npos;) {
        at = path.find('/', at + 1);
        partial = path.substr(0, at);
        mkdir(partial.c_str(), 0755);
    }
}

}  // namespace

PrivateDesktop::PrivateDesktop() {
    for (const std::string& folder : {dataHome() + "/applications", dataHome() + "/mime/packages",
                                      configHome(), systemData() + "/applications"}) {
        makeFolder(folder);
    }
    // The package file has to be there before the update, which compiles what it finds in
    // "packages".
    writeFile(dataHome() + "/mime/packages/tamberwick-test.xml", MIME_PACKAGE);
    auto update = run({"/usr/bin/update-mime-database", dataHome() + "/mime"});
    EXPECT_EQ(update.status, 0) << update.err;
}

std::string PrivateDesktop::addEntry(const std::string& id, const std::string& contents,
                                     bool system) {
    std::string path = (system ? systemData() : dataHome()) + "/applications/" + id;
    writeFile(path, contents);
    return path;
}

std::string PrivateDesktop::entry(const std::string& name, const std::string& mimeTypes,
                                  const std::string& extra) {
    // `extra` comes last, so it may open a further group; its lines bring their own line ends.
    // `true` ignores the file given for %f and exits at once with success.
    return "[Desktop Entry]\nType=Application\nName=" + name +
           "\nExec=true %f\nMimeType=" + mimeTypes + "\n" + extra;
}

void PrivateDesktop::index() const {
    for (const std::string& folder : {dataHome(), systemData()}) {
        auto update = run({"/usr/bin/update-desktop-database", folder + "/applications"});
        EXPECT_EQ(update.status, 0) << update.err;
    }
}

void PrivateDesktop::writeMimeapps(const std::string& text) const {
    writeFile(mimeappsPath(), text);
}

std::map<std::string, std::string> PrivateDesktop::env() const {
    // The test's system folder precedes /usr/share, so its entries win over installed ones with
    // the same id. An empty XDG_CURRENT_DESKTOP keeps desktop-specific lists of default
    // applications out.
    return {{"HOME", root()},
            {"XDG_DATA_HOME", dataHome()},
            {"XDG_CONFIG_HOME", configHome()},
            {"XDG_CONFIG_DIRS", root() + "/etc-xdg"},
            {"XDG_DATA_DIRS", systemData() + ":/usr/share"},
            {"XDG_CURRENT_DESKTOP", ""},
            {"LANGUAGE", "C"},
            {"LC_ALL", "C.UTF-8"}};
}

RunOptions PrivateDesktop::options(const std::string& input) const {
    return {.input = input, .env = env()};
}

Json PrivateDesktop::reply(const std::vector<std::string>& args, const std::string& input,
                           const std::map<std::string, std::string>& moreEnv) const {
    RunOptions runOptions = options(input);
    // Assignment lets the caller's value replace one from `env()`, where `insert` would keep the
    // old one.
    for (const auto& [name, value] : moreEnv)
        runOptions.env[name] = value;
    RunResult result = runHelper(args, runOptions);
    EXPECT_EQ(result.status, 0) << result.err;
    auto lines = result.lines();
    EXPECT_EQ(lines.size(), 1u) << result.out << result.err;
    if (lines.empty()) return Json();
    // Names that are not UTF-8 come back as "\udcXX" escapes: read as the helper reads requests.
    auto reply = parseRequest(lines[0]);
    EXPECT_TRUE(reply) << lines[0];
    return reply ? *reply : Json();
}

RunResult PrivateDesktop::run(const std::vector<std::string>& argv) const {
    return runProgram(argv, options());
}

}  // namespace tw::test
