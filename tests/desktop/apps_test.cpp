// The application commands end to end, in a private desktop whose registry the desktop's own tools
// (update-desktop-database, gio mime) read and write too.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "private_desktop.h"

namespace tw::test {
namespace {

// A string of the bytes of a literal, NULs included.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
    // N counts the terminator the compiler adds, hence N - 1. Building the string from the bare
    // pointer would stop at the first NUL, and a literal starting with \x00 would come out empty.
    return std::string(literal, N - 1);
}

// The "name" of each entry of an apps list, the default marked with a "*".
std::vector<std::string> names(const Json& reply) {
    std::vector<std::string> out;
    for (const Json& app : reply["apps"]) {
        // Putting the mark into the name lets one vector comparison check the names, their order
        // and the default together.
        out.push_back(app["name"].get<std::string>() + (app["isDefault"] == true ? "*" : ""));
    }
    return out;
}

// A desktop with five applications for TYPE_A: Zeta the default, beta, Alpha and alpha.
struct FourApps : PrivateDesktop {
    FourApps() {
        for (const char* name : {"zeta", "beta", "Alpha", "alpha"}) {
            // Wrapping the literal in std::string makes this a comparison of characters; two const
            // char pointers would be compared by address. Zeta's name differs from its id in case,
            // so a mix-up of the two shows in the expectations.
            addEntry(std::string("tw-") + name + ".desktop",
                     entry(name == std::string("zeta") ? "Zeta" : name, std::string(TYPE_A) + ";"));
        }
        // Indexing comes last so that it covers the entries written above.
        index();
    }
    // Both arguments are lists of entry ids with a semicolon after each id. An empty string leaves
    // the key in place without a value.
    void associations(const std::string& defaults, const std::string& added) const {
        writeMimeapps("[Default Applications]\n" + std::string(TYPE_A) + "=" + defaults +
                      "\n\n[Added Associations]\n" + TYPE_A + "=" + added + "\n");
    }
};

TEST(AppsFor, DefaultFirstThenNamesIgnoringCaseEqualNamesInTheSystemsOrder) {
    FourApps desktop;
    writeFile(desktop / "doc.twa", "x");
    struct Case {
        const char* added;  // the system's order of the others
        std::vector<std::string> expected;
    };
    // The rows differ only in the order of Alpha and alpha, which tie when case is ignored, so the
    // system's order decides between them. Beta is named first in both rows and must still be
    // sorted behind them.
    const Case cases[] = {
        {"tw-beta.desktop;tw-Alpha.desktop;tw-alpha.desktop;", {"Zeta*", "Alpha", "alpha", "beta"}},
        {"tw-beta.desktop;tw-alpha.desktop;tw-Alpha.desktop;", {"Zeta*", "alpha", "Alpha", "beta"}},
    };
    for (const Case& c : cases) {
        desktop.associations("tw-zeta.desktop;", c.added);
        Json reply = desktop.reply({"apps-for", desktop / "doc.twa"});
        EXPECT_EQ(names(reply), c.expected) << c.added;
        EXPECT_EQ(reply["apps"][0]["path"], desktop.dataHome() + "/applications/tw-zeta.desktop");
    }
}

TEST(AppsFor, ADefaultAlsoAmongTheOthersComesOnceAndFirst) {
    FourApps desktop;
    // Zeta is the default, an added association and in the index: listed once.
    desktop.associations("tw-zeta.desktop;", "tw-zeta.desktop;tw-beta.desktop;");
    // The file missing.twa is never created, so its type has to come from its name.
    Json reply = desktop.reply({"apps-for", desktop / "missing.twa"});
    EXPECT_EQ(names(reply), (std::vector<std::string>{"Zeta*", "Alpha", "alpha", "beta"}));
}

TEST(AppsFor, WithoutADefaultTheListIsSortedAndNoneIsMarked) {
    PrivateDesktop desktop;
    desktop.addEntry("tw-b.desktop", PrivateDesktop::entry("b", std::string(TYPE_A) + ";"));
    desktop.addEntry("tw-a.desktop", PrivateDesktop::entry("A", std::string(TYPE_A) + ";"));
    desktop.index();
    // GIO makes the first application it lists the default when mimeapps.list names none.
    Json reply = desktop.reply({"apps-for", desktop / "doc.twa"});
    // The size is asserted before the two elements are indexed. After that only the marks are
    // checked, not the names, so the test does not depend on which of the two applications GIO
    // puts first.
    ASSERT_EQ(reply["apps"].size(), 2u) << reply;
    EXPECT_EQ(reply["apps"][0]["isDefault"], true);
    EXPECT_EQ(reply["apps"][1]["isDefault"], false);
}

TEST(AppsFor, PathsOfEveryKindAnswerByTheTypeTheyOpenAs) {
    FourApps desktop;
    desktop.associations("tw-zeta.desktop;", "");
    writeFile(desktop / "doc.twa", "x");
    ASSERT_EQ(symlink((desktop / "doc.twa").c_str(), (desktop / "link").c_str()), 0);
    // The name holds a newline and two bytes that are not UTF-8, so the path has to travel from
    // the argument to the type lookup as plain bytes.
    const std::string odd = desktop / "line\nbreak \xff\xfe.twa";
    writeFile(odd, "x");
    struct Case {
        std::string path;
        size_t apps;
    };
    const Case cases[] = {
        {desktop / "doc.twa", 4},   // the file
        {desktop / "link", 4},      // a link opens its target
        {desktop / "gone.twa", 4},  // a missing file is known by its name
        {odd, 4},                   // any bytes in the name
        {desktop / "doc.twn", 0},   // a type no application opens
        {"", 0},                    // an empty path
    };
    for (const Case& c : cases) {
        Json reply = desktop.reply({"apps-for", c.path});
        EXPECT_EQ(reply["apps"].size(), c.apps) << c.path << " " << reply;
    }
    // Leaving the path out altogether is answered like an empty path: an empty list, not an error.
    EXPECT_EQ(desktop.reply({"apps-for"}), Json::parse(R"({"apps":[]})"));
}

// The registry leaves out what it cannot start (a missing program, a TryExec that fails), what is
// no application and what cannot be read; it keeps hidden and incomplete entries that mimeapps.list
// names, and gives a name to one whose name is not text.
TEST(AppsFor, WhatTheRegistryCannotStartOrReadIsLeftOut) {
    PrivateDesktop desktop;
    const std::string type = std::string(TYPE_A) + ";";
    desktop.addEntry("tw-good.desktop", PrivateDesktop::entry("Good", type));
    // This entry is written out by hand because its Exec line has to name a program that does not
    // exist.
    desktop.addEntry("tw-noprogram.desktop",
                     "[Desktop Entry]\nType=Application\nName=Gone\nExec=/nonexistent/gone %f\n"
                     "MimeType=" +
                         type + "\n");
    desktop.addEntry("tw-tryexec.desktop",
                     PrivateDesktop::entry("Try", type, "TryExec=/no/such\n"));
    desktop.addEntry("tw-hidden.desktop", PrivateDesktop::entry("Hidden", type, "Hidden=true\n"));
    desktop.addEntry("tw-link.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=http://x/\n");
    // Without a MimeType line the index can't link this entry to the type, so it can reach the
    // list only through the associations written below.
    desktop.addEntry("tw-noexec.desktop", "[Desktop Entry]\nType=Application\nName=NoExec\n");
    desktop.addEntry("tw-garbage.desktop", bytes("\x00\xff[[[\n=\n\x01"));
    desktop.addEntry("tw-badutf8.desktop", PrivateDesktop::entry("Bad \xff name", type));
    desktop.addEntry("tw-nogroup.desktop", "Name=Floating\nExec=true\n");
    desktop.index();
    // Added associations make the registry load every one of them.
    desktop.writeMimeapps(
        "[Added Associations]\n" + std::string(TYPE_A) +
        "=tw-noprogram.desktop;tw-tryexec.desktop;tw-hidden.desktop;tw-link.desktop;"
        "tw-noexec.desktop;tw-garbage.desktop;tw-badutf8.desktop;tw-nogroup.desktop;"
        "tw-missing.desktop;../../etc/passwd;tw-good.desktop;\n");
    Json reply = desktop.reply({"apps-for", desktop / "doc.twa"});
    std::vector<std::string> listed;
    for (const Json& app : reply["apps"])
        listed.push_back(app["name"]);
    // Sorting here takes the order of the reply out of the comparison, which is about what is
    // listed. The order has its own test above.
    std::sort(listed.begin(), listed.end());
    // Four of the eleven associated ids remain. "Unnamed" is tw-badutf8.desktop, whose name is not
    // valid UTF-8; the id with no file and the relative path to /etc/passwd add nothing.
    EXPECT_EQ(listed, (std::vector<std::string>{"Good", "Hidden", "NoExec", "Unnamed"})) << reply;
}

TEST(AppsFor, AnUnreadableOrGarbageMimeappsListLeavesTheIndex) {
    FourApps desktop;
    // The group header is never closed and NUL bytes follow, so nothing in the file names an
    // application. The four that are expected can come only from the index.
    desktop.writeMimeapps(bytes("\xff\xfe[Default Applications\n=====\n\x00\x01"));
    EXPECT_EQ(names(desktop.reply({"apps-for", desktop / "a.twa"})).size(), 4u);
    ASSERT_EQ(unlink(desktop.mimeappsPath().c_str()), 0);
    // A directory in place of the file can't be read as a file by any user, while removed
    // permissions would not stop a test run as root.
    ASSERT_EQ(mkdir(desktop.mimeappsPath().c_str(), 0700), 0);
    EXPECT_EQ(names(desktop.reply({"apps-for", desktop / "a.twa"})).size(), 4u);
}

// A pipe under the name of mimeapps.list holds the registry's blocking open: the command answers
// as a registry that knows nothing, after its time limit.
TEST(AppsFor, APipeForMimeappsListCannotHoldTheCommand) {
    FourApps desktop;
    // Nobody writes to the pipe, so opening it for reading waits. The reply is empty although four
    // applications are indexed, and the test lasts as long as the command's own limit.
    ASSERT_EQ(mkfifo(desktop.mimeappsPath().c_str(), 0600), 0);
    EXPECT_EQ(desktop.reply({"apps-for", desktop / "a.twa"}), Json::parse(R"({"apps":[]})"));
}

TEST(AppsById, KnownIdsWithOrWithoutSuffixInArgumentOrderOnceEach) {
    FourApps desktop;
    // A system entry shadowed by the user's entry of the same id, and one of the system's own.
    desktop.addEntry("tw-zeta.desktop", PrivateDesktop::entry("Old Zeta", ""), true);
    // The last argument, true, puts the entry in the system's data folder, as the expected path
    // shows. Its name ends in ".app" to show that the suffix is dropped in this command's reply
    // too.
    desktop.addEntry("tw-sys.desktop", PrivateDesktop::entry("System.app", ""), true);
    desktop.addEntry("tw-quiet.desktop", PrivateDesktop::entry("Quiet", "", "NoDisplay=true\n"));
    // Hidden=true removes an entry from a lookup by id, while NoDisplay=true on the one before
    // does not. This differs from apps-for, which kept a hidden entry that an association named.
    desktop.addEntry("tw-gone.desktop", PrivateDesktop::entry("Gone", "", "Hidden=true\n"));
    desktop.index();
    const std::string apps = desktop.dataHome() + "/applications/";
    // "tw-beta.desktop" and "tw-zeta" repeat applications already found under their other spelling
    // and are dropped. A relative path, an empty id and an id in another case match nothing and
    // leave no gap in the reply.
    Json reply = desktop.reply({"apps-by-id", "tw-beta", "nope", "tw-zeta.desktop",
                                "tw-beta.desktop", "tw-zeta", "tw-sys", "tw-quiet", "tw-gone",
                                "../applications/tw-beta", "", "TW-BETA"});
    // The id is given back as the caller first spelled it, with or without the suffix, so a caller
    // can match replies to its arguments.
    Json expected = {
        {{"id", "tw-beta"}, {"name", "beta"}, {"path", apps + "tw-beta.desktop"}},
        {{"id", "tw-zeta.desktop"}, {"name", "Zeta"}, {"path", apps + "tw-zeta.desktop"}},
        {{"id", "tw-sys"},
         {"name", "System"},
         {"path", desktop.systemData() + "/applications/tw-sys.desktop"}},
        {{"id", "tw-quiet"}, {"name", "Quiet"}, {"path", apps + "tw-quiet.desktop"}},
    };
    EXPECT_EQ(reply["apps"], expected);
    EXPECT_EQ(desktop.reply({"apps-by-id"}), Json::parse(R"({"apps":[]})"));
}

struct SchemeHandler : PrivateDesktop {
    std::string path;
    SchemeHandler() {
        // The entry mixes translated texts, booleans, lists and an escape: "\s" in X-Custom stands
        // for a space. StartupNotify=maybe is deliberately no boolean. The literal is split before
        // "ffnet" because a hex escape takes in all the hex digits that follow, and f is one.
        path = addEntry("tw-handler.desktop",
                        "[Desktop Entry]\nType=Application\nName=Handler\nName[de]=Verwalter\n"
                        "Comment=Opens links\nComment[de]=\xC3\x96"
                        "ffnet Links\n"
                        "Exec=true --open %u\nTerminal=true\nNoDisplay=false\n"
                        "StartupNotify=maybe\nMimeType=x-scheme-handler/twtest;\n"
                        "Categories=Network;\nX-Custom=a\\sb\n");
        index();
        makeMetainfo();
    }
    // The launchable element is what ties this component to the entry, since its own id is a
    // different one. The timestamp 1717200000 is 1 June 2024, so 2.1 is newer than 2.0 of March.
    // The beta carries the same day but is a development release, which leaves 2.1 as the newest
    // stable version.
    void makeMetainfo() const {
        std::string folder = systemData() + "/metainfo";
        mkdir(folder.c_str(), 0755);
        writeFile(folder + "/tw-handler.metainfo.xml",
                  R"(<?xml version="1.0" encoding="UTF-8"?>
<component type="desktop-application">
  <id>org.example.Handler</id>
  <launchable type="desktop-id">tw-handler.desktop</launchable>
  <releases>
    <release version="2.0" date="2024-03-01"/>
    <release version="3.0~beta" date="2024-06-01" type="development"/>
    <release version="2.1" timestamp="1717200000"/>
    <release version="1.0" date="2020-01-01"/>
  </releases>
</component>
)");
    }
};

TEST(UrlHandler, KeysOfEachTypeTheIdAndTheNewestRelease) {
    SchemeHandler desktop;
    // The arguments also hold a repeated key, a stray word and a final "--key" without a value;
    // none of them may disturb the reply.
    Json reply = desktop.reply(
        {"url-handler", "twtest",     "--key",   "Terminal",      "--key", "NoDisplay", "--key",
         "Name",        "--key",      "Comment", "--key",         "Exec",  "--key",     "MimeType",
         "--key",       "Categories", "--key",   "StartupNotify", "--key", "Missing",   "--key",
         "X-Custom",    "stray",      "--key",   "Name",          "--key"});
    // Terminal and NoDisplay come back as JSON booleans, not as text. StartupNotify, whose value
    // is no boolean, the lists MimeType and Categories, and the missing key are left out instead
    // of being null. Exec keeps its %u unexpanded.
    Json expected = {{"app",
                      {{"path", desktop.path},
                       {"name", "Handler"},
                       {"id", "tw-handler.desktop"},
                       {"version", "2.1"},
                       {"keys",
                        {{"Terminal", true},
                         {"NoDisplay", false},
                         {"Name", "Handler"},
                         {"Comment", "Opens links"},
                         {"Exec", "true --open %u"},
                         {"X-Custom", "a b"}}}}}};
    EXPECT_EQ(reply, expected);
    // The second argument is the empty standard input and the third adds to the environment. The
    // language must reach both the application's name and the keys asked for.
    Json german =
        desktop.reply({"url-handler", "twtest", "--key", "Comment"}, "", {{"LANGUAGE", "de"}});
    EXPECT_EQ(german["app"]["name"], "Verwalter");
    EXPECT_EQ(german["app"]["keys"]["Comment"],
              "\xC3\x96"
              "ffnet Links");
}

TEST(UrlHandler, SchemesFailingThePatternOrWithoutHandlerAnswerNull) {
    SchemeHandler desktop;
    // All but the last fail the pattern: capitals, a leading digit or dash, spaces, punctuation, a
    // newline at the end, a letter outside ASCII. The last, "twnothing", is well formed but has no
    // handler, and the answer is the same null.
    for (const char* scheme : {"TWTEST", "Twtest", "1twtest", "", "tw test", "twtest:", "twtest/x",
                               "twtest\n", "-twtest", "tw_test", "\xC3\xA9", "twnothing"}) {
        EXPECT_EQ(desktop.reply({"url-handler", scheme}), Json::parse(R"({"app":null})")) << scheme;
    }
    EXPECT_EQ(desktop.reply({"url-handler"}), Json::parse(R"({"app":null})"));
}

TEST(UrlHandler, WithoutMetainfoThereIsNoVersion) {
    SchemeHandler desktop;
    ASSERT_EQ(unlink((desktop.systemData() + "/metainfo/tw-handler.metainfo.xml").c_str()), 0);
    Json reply = desktop.reply({"url-handler", "twtest"});
    // An unknown version is left out of the object, not sent as null or as empty text.
    EXPECT_FALSE(reply["app"].contains("version")) << reply;
    // When no key was asked for, "keys" is still present as an empty object, so a reader need not
    // test for it.
    EXPECT_EQ(reply["app"]["keys"], Json::object());
}

struct DefaultChange : FourApps {
    // The initialiser may use the base class's "/" because a base is constructed before the
    // members. It yields a path only: no file is written here, so the type is found from the name.
    std::string doc = (*this) / "doc.twa";
    // The request goes in on standard input as JSON; the arguments carry nothing but the command.
    Json set(const Json& request) const { return reply({"set-default-app"}, request.dump()); }
};

TEST(SetDefaultApp, TheChangeIsSeenByASecondProcessAndByGio) {
    DefaultChange desktop;
    desktop.associations("tw-zeta.desktop;", "");
    std::string beta = desktop.dataHome() + "/applications/tw-beta.desktop";
    Json reply = desktop.set({{"path", desktop.doc}, {"app", beta}});
    EXPECT_EQ(reply, (Json{{"ok", true}, {"app", {{"name", "beta"}, {"path", beta}}}}));
    // This call starts a new process, so the change has to come from what was stored on disk and
    // not from memory.
    EXPECT_EQ(names(desktop.reply({"apps-for", desktop.doc}))[0], "beta*");
    auto gio = desktop.run({"/usr/bin/gio", "mime", TYPE_A});
    // The escaped bytes are the curly quotes gio prints around the type, so the match relies on
    // its English wording and UTF-8 output.
    EXPECT_NE(gio.out.find(std::string("Default application for \xE2\x80\x9C") + TYPE_A +
                           "\xE2\x80\x9D: tw-beta.desktop"),
              std::string::npos)
        << gio.out;
}

TEST(SetDefaultApp, AnApplicationSetByGioIsReportedAndAMissingFileIsKnownByName) {
    DefaultChange desktop;
    // The opposite direction to the test above: gio writes the association and the helper has to
    // read it.
    auto gio = desktop.run({"/usr/bin/gio", "mime", TYPE_A, "tw-alpha.desktop"});
    ASSERT_EQ(gio.status, 0) << gio.err;
    EXPECT_EQ(names(desktop.reply({"apps-for", desktop / "gone.twa"}))[0], "alpha*");
    std::string zeta = desktop.dataHome() + "/applications/tw-zeta.desktop";
    EXPECT_EQ(desktop.set({{"path", desktop / "gone.twa"}, {"app", zeta}})["app"]["path"], zeta);
}

TEST(SetDefaultApp, MalformedRequestsAreBadRequests) {
    DefaultChange desktop;
    std::string beta = desktop.dataHome() + "/applications/tw-beta.desktop";
    for (const std::string& input :
         {std::string(""), std::string("   "), std::string("[]"), std::string("\"x\""),
          std::string("{"), std::string("{}"), Json{{"path", desktop.doc}}.dump(),
          Json{{"app", beta}}.dump(), Json{{"path", desktop.doc}, {"app", 5}}.dump(),
          Json{{"path", nullptr}, {"app", beta}}.dump(),
          R"({"path":"a\u0000b","app":")" + beta + "\"}",
          Json::array({{{"path", desktop.doc}, {"app", beta}}}).dump()}) {
        // The helper is run directly because set() takes a Json value and some of these inputs are
        // not JSON at all. Comparing the whole list of replies also checks that exactly one line
        // came back.
        auto run = runHelper({"set-default-app"}, desktop.options(input));
        EXPECT_EQ(run.json(),
                  std::vector<Json>{Json::parse(R"({"ok":false,"error":"bad-request"})")})
            << input;
    }
    struct stat status;
    // A failing stat proves that nothing was written only while the file did not exist beforehand,
    // so this test must not call associations().
    EXPECT_NE(stat(desktop.mimeappsPath().c_str(), &status), 0) << "nothing was written";
}

TEST(SetDefaultApp, WhatIsNoInstalledApplicationIsRefusedAndNothingWritten) {
    DefaultChange desktop;
    // A well-formed entry outside the application folders: being readable as an entry is not
    // enough to be accepted as an installed application.
    writeFile(desktop / "elsewhere.desktop", PrivateDesktop::entry("Elsewhere", TYPE_A));
    ASSERT_EQ(mkfifo((desktop / "pipe.desktop").c_str(), 0600), 0);
    // The empty string belongs here and not among the malformed requests: it has the right type,
    // so it passes the request check and fails at the lookup. The pipe would block code that
    // opened it.
    for (const std::string& app : {desktop / "elsewhere.desktop", desktop / "pipe.desktop",
                                   desktop / "none.desktop", desktop.doc, std::string("")}) {
        EXPECT_EQ(desktop.set({{"path", desktop.doc}, {"app", app}}),
                  Json::parse(R"({"ok":false,"error":"The application can't be found."})"))
            << app;
    }
    struct stat status;
    EXPECT_NE(stat(desktop.mimeappsPath().c_str(), &status), 0);
}

TEST(SetDefaultApp, TheSystemsRefusalIsPassedOn) {
    DefaultChange desktop;
    // A directory under this name makes the system's own write fail, for root as well.
    ASSERT_EQ(mkdir(desktop.mimeappsPath().c_str(), 0700), 0);
    std::string beta = desktop.dataHome() + "/applications/tw-beta.desktop";
    Json reply = desktop.set({{"path", desktop.doc}, {"app", beta}});
    EXPECT_EQ(reply["ok"], false);
    std::string error = reply["error"];
    // The sentence is the system's and may vary, so only the file name is looked for in it.
    EXPECT_NE(error.find("mimeapps.list"), std::string::npos) << reply;
}

TEST(SetDefaultApp, AMimeappsListTheRegistryCannotParseIsLeftAsItIs) {
    DefaultChange desktop;
    std::string beta = desktop.dataHome() + "/applications/tw-beta.desktop";
    const std::string other = "image/png=tw-zeta.desktop\n";
    struct Case {
        std::string text;
        bool changed;  // whether the change is made (and the other association kept)
    };
    // In the first three rows a stray line or an unclosed header makes the file unparsable.
    // Writing a fresh file over it would lose the image/png association, so the change must be
    // refused. A comment, or a value that is not UTF-8, does not stop the parser, and there the
    // other association has to survive the change.
    const Case cases[] = {
        {"[Default Applications]\n" + other + "a stray line\n", false},
        {"stray before any group\n[Default Applications]\n" + other, false},
        {"[Default Applications\n" + other, false},
        {"# a comment\n[Default Applications]\n" + other + "\n", true},
        {"[Default Applications]\n" + other + "text/x=bad\xFF.desktop\n", true},
    };
    for (const Case& c : cases) {
        desktop.writeMimeapps(c.text);
        Json reply = desktop.set({{"path", desktop.doc}, {"app", beta}});
        // The file is read after the reply has arrived, when the command has finished with it.
        std::string now = readFile(desktop.mimeappsPath());
        if (c.changed) {
            EXPECT_EQ(reply["ok"], true) << c.text << reply;
            EXPECT_NE(now.find(other), std::string::npos) << c.text << now;
            continue;
        }
        EXPECT_EQ(reply["ok"], false) << c.text;
        // value() supplies an empty string when "error" is absent, so a missing message shows up
        // as a failed expectation here.
        EXPECT_NE(reply.value("error", "").find("mimeapps.list"), std::string::npos) << reply;
        // After a refusal the file must be the same byte for byte, not merely equal in meaning.
        EXPECT_EQ(now, c.text);
    }
}

TEST(SetDefaultApp, AnUnconfirmedChangeTimesOut) {
    DefaultChange desktop;
    // The same pipe makes apps-for answer with an empty list. Here the caller has to learn that
    // the change was not confirmed, so the reply is an error after the time limit and not a claim
    // of success.
    ASSERT_EQ(mkfifo(desktop.mimeappsPath().c_str(), 0600), 0);
    std::string beta = desktop.dataHome() + "/applications/tw-beta.desktop";
    EXPECT_EQ(desktop.set({{"path", desktop.doc}, {"app", beta}}),
              Json::parse(R"({"ok":false,"error":"timeout"})"));
}

}  // namespace
}  // namespace tw::test
