// Window arrangement end to end: a private desktop whose documents open in a small test viewer
// (tw-test-viewer), tiled on the test display by its window manager; the helpers' rules alone
// where no display is needed.
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/accessibility.h"
#include "desktop/arrange.h"
#include "desktop/x11_peer.h"
#include "support/helper_process.h"

namespace tw {
namespace {

using test::Json;
using test::runHelper;
using test::runProgram;
using test::TempDir;
using test::writeFile;

// A user whose applications folder holds two entries: "Test Viewer" for the test types, and
// "Test Launcher.app", which starts a second viewer process and ends (as launcher scripts do).
// Documents ending in .twnoapp have a type that no application opens.
struct PrivateDesktop {
    // Members are initialised in declaration order, so dir has to stay first: data and config are
    // built from its path.
    TempDir dir;
    std::string data = dir / "data";
    std::string config = dir / "config";
    std::map<std::string, std::string> env;

    PrivateDesktop() {
        // mkdir makes one level at a time, so each parent comes before its children, and all of
        // them before the files written into them.
        mkdir(data.c_str(), 0700);
        mkdir(config.c_str(), 0700);
        mkdir((data + "/mime").c_str(), 0700);
        mkdir((data + "/mime/packages").c_str(), 0700);
        mkdir((data + "/applications").c_str(), 0700);
        // Five endings share one type, so they all reach the same entry while the file name still
        // differs. The type of .twnoapp is known to the database, but no entry below lists it.
        writeFile(data + "/mime/packages/tw-test.xml", R"(<?xml version="1.0"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-tw-test"><comment>test document</comment>
    <glob pattern="*.twdoc"/><glob pattern="*.twfixed"/><glob pattern="*.twnever"/>
    <glob pattern="*.twexit"/><glob pattern="*.twlate"/></mime-type>
  <mime-type type="application/x-tw-launched"><comment>launched document</comment>
    <glob pattern="*.twlaunch"/></mime-type>
  <mime-type type="application/x-tw-orphan"><comment>orphan document</comment>
    <glob pattern="*.twnoapp"/></mime-type>
</mime-info>
)");
        // TW_TEST_VIEWER is joined by literal concatenation, so it has to expand to a quoted
        // string. %F stands for a list of files, so one start of the viewer may carry several
        // documents.
        writeFile(data + "/applications/tw-test-viewer.desktop",
                  "[Desktop Entry]\nType=Application\nName=Test Viewer\nExec=" TW_TEST_VIEWER
                  " %F\nMimeType=application/x-tw-test;\n");
        writeFile(data + "/applications/tw-test-launcher.desktop",
                  "[Desktop Entry]\nType=Application\nName=Test Launcher.app\nExec=" TW_TEST_VIEWER
                  " --child %F\nMimeType=application/x-tw-launched;\n");
        // The defaults name entries by file name, so these must match the two .desktop files
        // above.
        writeFile(config + "/mimeapps.list",
                  "[Default Applications]\napplication/x-tw-test=tw-test-viewer.desktop\n"
                  "application/x-tw-launched=tw-test-launcher.desktop\n");
        // Home, data, config and cache all point into the temporary folder, which keeps the user's
        // own associations from changing the outcomes. /usr/share stays for the system's data.
        env = {{"HOME", dir.path()},
               {"XDG_DATA_HOME", data},
               {"XDG_CONFIG_HOME", config},
               {"XDG_CACHE_HOME", dir / "cache"},
               {"XDG_DATA_DIRS", "/usr/share"},
               // Long enough for a loaded machine, short enough for the cases that wait it out.
               {"TAMBERWICK_ARRANGE_SEARCH_SECONDS", "8"}};
        // Both tools build their caches from the files written above, so they run last. The first
        // one takes the folder that holds packages, not packages itself. These are EXPECTs because
        // gtest's fatal ASSERTs cannot be used in a constructor.
        EXPECT_EQ(runProgram({"/usr/bin/update-mime-database", data + "/mime"}).status, 0);
        EXPECT_EQ(runProgram({"/usr/bin/update-desktop-database", data + "/applications"}).status,
                  0);
    }

    // The content is the same for every document, so the ending of the name alone decides the type
    // and with it the application.
    std::string document(const std::string& name) {
        std::string path = dir / name;
        writeFile(path, "test document\n");
        return path;
    }

    // Runs the helper once with the request as its input and expects exactly one JSON line.
    // Entries in extra replace those of env for this run. With no line at all it returns a null
    // Json, so lines[0] is not read from an empty vector and the caller's own checks fail instead.
    Json arrange(const Json& request, std::map<std::string, std::string> extra = {}) {
        // env is copied into the options, so the overrides below do not last beyond this run.
        test::RunOptions options{.input = request.dump(), .env = env};
        for (auto& [key, value] : extra)
            options.env[key] = value;
        auto result = runHelper({"arrange"}, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_FALSE(result.timedOut);
        auto lines = result.json();
        EXPECT_EQ(lines.size(), 1u) << result.out << result.err;
        return lines.empty() ? Json() : lines[0];
    }
};

// The rectangle means the whole frame, decorations included: FourDocumentsTileAsAsked compares the
// same numbers with the client's size plus its frame extents.
Json item(const std::string& path, double x, double y, double w, double h) {
    return {{"path", path}, {"x", x}, {"y", y}, {"w", w}, {"h", h}};
}

class Arrange : public ::testing::Test {
  protected:
    // A fatal failure in SetUp makes gtest skip the test body, so without a display no test here
    // goes on to fail in a less clear way.
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "needs an X display (scripts/desktop-session)";
    }
    // gtest builds a new fixture for each test, so documents and associations changed in one test
    // do not reach the next.
    PrivateDesktop desktop;
};

// The "actual" frame of a reply item, near the given one.
void expectNear(const Json& item, double x, double y, double w, double h) {
    // A missing "actual" becomes null here and is reported by the next line. That ASSERT leaves
    // this function only; the calling test goes on.
    Json actual = item.value("actual", Json());
    ASSERT_TRUE(actual.is_object()) << item;
    EXPECT_NEAR(actual["x"].get<double>(), x, 1) << actual;
    EXPECT_NEAR(actual["y"].get<double>(), y, 1) << actual;
    EXPECT_NEAR(actual["w"].get<double>(), w, 1) << actual;
    EXPECT_NEAR(actual["h"].get<double>(), h, 1) << actual;
}

// The frame of the window titled `title` as another tool sees it: the client's corner and size
// from xwininfo, widened by the extents the manager put on it (xprop).
std::optional<std::array<int, 4>> peerFrame(const std::string& title) {
    // The name has to be the full window title, which is why callers append " - Test Viewer" to
    // the document's name.
    auto info = runProgram({"/usr/bin/xwininfo", "-name", title});
    std::smatch m;
    // The four values stand on separate lines of the output and "." does not match a newline in
    // this grammar, hence [\s\S]* between them. The groups are x, y, width and height, in that
    // order.
    std::regex corner(
        R"(Absolute upper-left X:\s+(-?\d+)[\s\S]*Absolute upper-left Y:\s+(-?\d+)[\s\S]*Width:\s+(\d+)[\s\S]*Height:\s+(\d+))");
    if (!std::regex_search(info.out, m, corner)) return std::nullopt;
    std::regex id(R"(Window id: (0x[0-9a-f]+))");
    std::smatch idMatch;
    if (!std::regex_search(info.out, idMatch, id)) return std::nullopt;
    // Asking by id rather than by title again makes sure that both answers describe the same
    // window.
    auto props = runProgram({"/usr/bin/xprop", "-id", idMatch[1], "_NET_FRAME_EXTENTS"});
    std::smatch e;
    std::regex extents(R"(= (\d+), (\d+), (\d+), (\d+))");
    if (!std::regex_search(props.out, e, extents)) return std::nullopt;
    // _NET_FRAME_EXTENTS lists left, right, top, bottom; reading it in another order would shift
    // the corner without any parse error.
    int left = std::stoi(e[1]), right = std::stoi(e[2]), top = std::stoi(e[3]),
        bottom = std::stoi(e[4]);
    // For example, a client of 590 x 411 at (45, 84) with extents 5, 5, 24, 5 has its frame at (45
    // - 5, 84 - 24) = (40, 60), sized 590 + 10 = 600 by 411 + 29 = 440.
    return std::array<int, 4>{std::stoi(m[1]) - left, std::stoi(m[2]) - top,
                              std::stoi(m[3]) + left + right, std::stoi(m[4]) + top + bottom};
}

TEST_F(Arrange, FourDocumentsTileAsAsked) {
    std::vector<std::string> paths;
    Json items = Json::array();
    for (int index = 0; index < 4; ++index) {
        paths.push_back(desktop.document("tile" + std::to_string(index) + ".twdoc"));
        // A grid of two columns and two rows with gaps of 20: the step of 620 is a width of 600
        // plus 20, and 460 is 440 plus 20. Index 3 lands at (40 + 620, 60 + 460) = (660, 520).
        items.push_back(
            item(paths.back(), 40 + (index % 2) * 620, 60 + (index / 2) * 460, 600, 440));
    }
    Json reply = desktop.arrange({{"items", items}});
    ASSERT_EQ(reply["ok"], true) << reply;
    ASSERT_EQ(reply["items"].size(), 4u);
    for (int index = 0; index < 4; ++index) {
        const Json& result = reply["items"][index];
        // Replies are matched to requests by position, so the order of the items has to be kept.
        EXPECT_EQ(result["path"], paths[index]);
        EXPECT_EQ(result["outcome"], "placed") << result;
        EXPECT_EQ(result["app"], "Test Viewer");
        EXPECT_FALSE(result.contains("detail")) << result;
        expectNear(result, 40 + (index % 2) * 620, 60 + (index / 2) * 460, 600, 440);
        // The second opinion is compared exactly, while expectNear allows a difference of 1: the
        // helper's own report could be wrong in the same way as its placement, and xwininfo does
        // not depend on it.
        auto seen = peerFrame("tile" + std::to_string(index) + ".twdoc - Test Viewer");
        ASSERT_TRUE(seen);
        EXPECT_EQ(*seen,
                  (std::array<int, 4>{40 + (index % 2) * 620, 60 + (index / 2) * 460, 600, 440}));
    }
}

TEST_F(Arrange, AWindowThatKeepsItsSizeIsPlacedWithADetail) {
    // The viewer keeps 300 x 200 plus the frame: far larger than a 200 x 100 tile.
    std::string path = desktop.document("fixed.twfixed");
    Json reply = desktop.arrange({{"items", {item(path, 100, 120, 200, 100)}}});
    const Json& result = reply["items"][0];
    EXPECT_EQ(result["outcome"], "placed") << reply;
    EXPECT_EQ(result["detail"], "The app kept its window larger than the tile.");
    // The size may differ from the tile, but the corner still has to be the one asked for.
    EXPECT_NEAR(result["actual"]["x"].get<double>(), 100, 1);
    // "actual" is the frame as read back, not an echo of the request, which would give 200 here.
    EXPECT_GT(result["actual"]["w"].get<double>(), 300);
}

TEST_F(Arrange, AWindowAtItsOwnSizeHasNoDetail) {
    // A tile the size of the fixed window's frame: nothing to say.
    Json first =
        desktop.arrange({{"items", {item(desktop.document("measure.twfixed"), 0, 0, 200, 100)}}});
    // The first run asks for a tile that the window cannot take, just to learn its natural frame,
    // so the test needs no fixed numbers for the manager's decorations.
    Json frame = first["items"][0]["actual"];
    ASSERT_TRUE(frame.is_object()) << first;
    // A second document with a title of its own, so a window left from the first run does not
    // match it by name.
    std::string path = desktop.document("exact.twfixed");
    Json reply = desktop.arrange({{"items", {item(path, 500, 300, frame["w"], frame["h"])}}});
    EXPECT_EQ(reply["items"][0]["outcome"], "placed") << reply;
    EXPECT_FALSE(reply["items"][0].contains("detail")) << reply;
}

TEST_F(Arrange, OutcomesOfDocumentsWithoutAWindow) {
    std::string never = desktop.document("never.twnever");
    std::string quits = desktop.document("quits.twexit");
    std::string orphan = desktop.document("orphan.twnoapp");
    // This path is not created. Its ending still gives it a type, which is why the reply below
    // names the application along with the error.
    std::string missing = desktop.dir / "missing.twdoc";
    // This item shares the request with four that get no window, so their failures must not end
    // the search for the rest.
    std::string late = desktop.document("late.twlate");
    Json reply = desktop.arrange(
        {{"items",
          {item(never, 0, 0, 300, 300), item(quits, 0, 0, 300, 300), item(orphan, 0, 0, 300, 300),
           item(missing, 0, 0, 300, 300), item(late, 700, 500, 400, 300)}}});
    ASSERT_EQ(reply["ok"], true) << reply;
    const Json& items = reply["items"];
    // Whole objects are compared here and below, so an extra key such as "actual" or "detail"
    // would fail the test too.
    EXPECT_EQ(items[0], (Json{{"path", never}, {"outcome", "no-window"}, {"app", "Test Viewer"}}));
    EXPECT_EQ(items[1], (Json{{"path", quits}, {"outcome", "no-window"}, {"app", "Test Viewer"}}));
    EXPECT_EQ(items[2], (Json{{"path", orphan}, {"outcome", "no-app"}}));
    EXPECT_EQ(items[3], (Json{{"path", missing},
                              {"outcome", "failed"},
                              {"app", "Test Viewer"},
                              {"detail", "No such file or directory"}}));
    EXPECT_EQ(items[4]["outcome"], "placed") << items[4];
}

// A pipe under the name of mimeapps.list blocks the registry's open: the command answers, as the
// application commands do, with what a registry that knows nothing would say, not "no-window"
// after its whole time limit.
TEST_F(Arrange, ARegistryThatNeverAnswersKnowsNoApplication) {
    std::string mimeapps = desktop.config + "/mimeapps.list";
    // mkfifo fails when the name exists, so the regular file has to go first. Opening a pipe for
    // reading blocks until someone opens it for writing, and nothing in this test does.
    ASSERT_EQ(unlink(mimeapps.c_str()), 0);
    ASSERT_EQ(mkfifo(mimeapps.c_str(), 0600), 0);
    std::string a = desktop.document("a.twdoc");
    std::string b = desktop.document("b.twdoc");
    Json reply = desktop.arrange({{"items", {item(a, 0, 0, 300, 300), item(b, 300, 0, 300, 300)}}});
    EXPECT_EQ(
        reply,
        (Json{{"ok", true},
              {"items",
               {{{"path", a}, {"outcome", "no-app"}}, {{"path", b}, {"outcome", "no-app"}}}}}));
}

TEST_F(Arrange, TwoItemsOnOneDocumentGetTwoWindows) {
    std::string path = desktop.document("twice.twdoc");
    Json reply =
        desktop.arrange({{"items", {item(path, 0, 0, 500, 400), item(path, 600, 0, 500, 400)}}});
    ASSERT_EQ(reply["items"].size(), 2u) << reply;
    EXPECT_EQ(reply["items"][0]["outcome"], "placed") << reply;
    EXPECT_EQ(reply["items"][1]["outcome"], "placed") << reply;
    // Both items have the same path, so it cannot tell which window belongs to which item; each
    // still has to report its own corner, x = 0 and x = 600.
    expectNear(reply["items"][0], 0, 0, 500, 400);
    expectNear(reply["items"][1], 600, 0, 500, 400);
}

TEST_F(Arrange, ADocumentHandedToAnotherProcessIsFoundByTitle) {
    std::string path = desktop.document("handed.twlaunch");
    // The process that was started ends early, so its pid does not lead to the window; the
    // document's name in the title does.
    Json reply = desktop.arrange({{"items", {item(path, 200, 100, 500, 400)}}});
    const Json& result = reply["items"][0];
    EXPECT_EQ(result["outcome"], "placed") << reply;
    // The entry's name ends in ".app", which names leave out.
    EXPECT_EQ(result["app"], "Test Launcher");
    expectNear(result, 200, 100, 500, 400);
}

TEST_F(Arrange, MalformedRequestsAreBadInput) {
    const Json bad = {{"ok", false}, {"error", "bad-input"}, {"items", Json::array()}};
    // The last two are the subtle ones. An entry that is not an object rejects the whole request,
    // although the one before it is well formed. An escaped NUL in a path does so too: as a C
    // string that path would end at "/a" and name another file.
    const std::vector<std::string> requests = {
        "",
        "nonsense",
        "[]",
        "{}",
        R"({"items":{}})",
        R"({"items":[1]})",
        R"({"items":[{"path":"/a","x":0,"y":0,"w":1,"h":1},"x"]})",
        R"({"items":[{"path":"/a\u0000b","x":0,"y":0,"w":1,"h":1}]})",
    };
    for (const std::string& request : requests) {
        // The helper is run directly because PrivateDesktop::arrange takes parsed Json and could
        // not send text that does not parse.
        auto result = runHelper({"arrange"}, {.input = request, .env = desktop.env});
        auto lines = result.json();
        ASSERT_EQ(lines.size(), 1u) << request;
        EXPECT_EQ(lines[0], bad) << request;
    }
}

TEST_F(Arrange, ItemsWithMissingOrMistypedKeysAreLeftOut) {
    std::string path = desktop.document("kept.twdoc");
    // In contrast to malformed requests, an object with a wrong key costs only itself. The first
    // lacks h, the second has a number as its path, the third has x as a string; the fourth stays,
    // with its fractional corner.
    Json items = {
        {{"path", path}, {"x", 0}, {"y", 0}, {"w", 300}},
        {{"path", 7}, {"x", 0}, {"y", 0}, {"w", 300}, {"h", 300}},
        {{"path", path}, {"x", "0"}, {"y", 0}, {"w", 300}, {"h", 300}},
        item(path, 10.5, 20.25, 400, 300),
    };
    Json reply = desktop.arrange({{"items", items}});
    ASSERT_EQ(reply["items"].size(), 1u) << reply;
    EXPECT_EQ(reply["items"][0]["outcome"], "placed");
    // An empty list is a valid request with an empty answer, not bad input.
    EXPECT_EQ(desktop.arrange({{"items", Json::array()}}),
              (Json{{"ok", true}, {"items", Json::array()}}));
}

TEST_F(Arrange, AbsurdRectanglesNeverCrash) {
    std::string path = desktop.document("absurd.twdoc");
    // These numbers are finite doubles, so JSON can carry them, but they lie far outside X's
    // 16-bit coordinates. The item of zero size just has to be answered; its outcome is left open.
    Json reply = desktop.arrange(
        {{"items", {item(path, 1e300, -1e300, -5, 1e308), item(path, 0, 0, 0, 0)}}});
    ASSERT_EQ(reply["items"].size(), 2u) << reply;
    EXPECT_EQ(reply["items"][0]["outcome"], "failed") << reply;
    EXPECT_EQ(reply["items"][0]["detail"], "The app would not let its window be moved.");
}

// Window titles are any client's text (here, the document's name in the viewer's title): in the
// debug lines they stay on their own line and never carry a control character to the terminal.
TEST_F(Arrange, TitlesInDebugLinesAreEscaped) {
    // A raw newline would start a line of its own, a carriage return could overwrite the one
    // before it, and the escape byte opens a terminal sequence. The last name tries the characters
    // that quoting itself has to handle.
    const std::string names[] = {"line\nbreak.twdoc", "[helper] forged\r.twdoc",
                                 "red\x1b[31m.twdoc", "quote\" \\ \ttab.twdoc"};
    for (const std::string& name : names) {
        std::string path = desktop.document(name);
        test::RunOptions options{.input = Json{{"items", {item(path, 10, 10, 400, 300)}}}.dump(),
                                 .env = desktop.env};
        options.env["TAMBERWICK_HELPER_DEBUG"] = "1";
        auto run = runHelper({"arrange"}, options);
        // Debug text belongs on the error stream, so the output must still hold exactly one JSON
        // line.
        ASSERT_EQ(run.json().size(), 1u) << run.out;
        EXPECT_EQ(run.json()[0]["items"][0]["outcome"], "placed") << run.out;
        // Without this check the loop below would also pass when no title had been logged at all.
        EXPECT_NE(run.err.find("titles=[\""), std::string::npos) << run.err;
        std::istringstream lines(run.err);
        for (std::string line; std::getline(lines, line);) {
            // getline splits at raw newlines, so a title with an unescaped one would leave a rest
            // without the prefix. The forged name carries the prefix itself; its carriage return
            // is what the next check would catch.
            EXPECT_TRUE(line.starts_with("[helper] ")) << line;
            EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
        }
    }
}

TEST(ArrangeWithoutManager, IsNotTrusted) {
    const Json refused = {{"ok", false}, {"error", "not-trusted"}, {"items", Json::array()}};
    // An empty list succeeds on a working desktop, so a refusal here can come only from the
    // display.
    std::string request = R"({"items":[]})";
    // DISPLAY has to be removed explicitly, as the helper would otherwise inherit the one this
    // test program runs under.
    auto noDisplay = runHelper({"arrange"}, {.input = request, .unsetEnv = {"DISPLAY"}});
    EXPECT_EQ(noDisplay.json().at(0), refused);
    EXPECT_EQ(runHelper({"trusted"}, {.unsetEnv = {"DISPLAY"}}).json().at(0),
              (Json{{"trusted", false}}));
    test::OwnDisplay bare(false);
    ASSERT_FALSE(bare.name().empty());
    auto noManager = runHelper({"arrange"}, {.input = request, .env = {{"DISPLAY", bare.name()}}});
    EXPECT_EQ(noManager.json().at(0), refused);
    // The empty string stands for "no argument" and is not passed on. The answer must be the same
    // with and without --prompt.
    for (const char* prompt : {"", "--prompt"}) {
        std::vector<std::string> args = {"trusted"};
        if (*prompt) args.push_back(prompt);
        EXPECT_EQ(runHelper(args, {.env = {{"DISPLAY", bare.name()}}}).json().at(0),
                  (Json{{"trusted", false}}));
    }
    test::OwnDisplay managed(true);
    ASSERT_FALSE(managed.name().empty());
    for (const char* prompt : {"", "--prompt"}) {
        std::vector<std::string> args = {"trusted"};
        if (*prompt) args.push_back(prompt);
        EXPECT_EQ(runHelper(args, {.env = {{"DISPLAY", managed.name()}}}).json().at(0),
                  (Json{{"trusted", true}}));
    }
    // The display stays up and just the manager goes. Properties on the root window can outlive
    // the client that set them, so their presence alone must not count as a running manager.
    managed.killManager();
    EXPECT_EQ(runHelper({"trusted"}, {.env = {{"DISPLAY", managed.name()}}}).json().at(0),
              (Json{{"trusted", false}}));
}

// What cannot be driven is not trusted, also when the display stops answering before it could
// say so: no item is dropped under an "ok".
TEST(ArrangeWithoutManager, ADisplayThatNeverAnswersIsNotTrusted) {
    test::SilentDisplay silent;
    ASSERT_FALSE(silent.name().empty());
    TempDir dir;
    std::string document = dir / "doc.txt";
    writeFile(document, "x");
    std::map<std::string, std::string> env = {{"DISPLAY", silent.name()},
                                              {"TAMBERWICK_ARRANGE_SEARCH_SECONDS", "0.1"}};
    struct Case {
        std::vector<std::string> args;
        std::string input;
        Json expected;
    };
    // The arrange case sends a real item, since an empty list could not show whether an item had
    // been dropped.
    const Case cases[] = {
        {{"arrange"},
         Json{{"items", {item(document, 0, 0, 400, 300)}}}.dump(),
         {{"ok", false}, {"error", "not-trusted"}, {"items", Json::array()}}},
        {{"trusted"}, "", {{"trusted", false}}},
    };
    for (const Case& c : cases) {
        auto run = runHelper(c.args, {.input = c.input, .env = env});
        // A refusal is a regular answer: the exit status stays 0 and the error is in the JSON.
        EXPECT_EQ(run.status, 0) << c.args[0];
        EXPECT_EQ(run.json(), std::vector<Json>{c.expected}) << c.args[0] << run.out;
    }
}

// A window manager that dies while windows are being searched for: the windows that come later
// are moved without it, and every item is answered.
TEST(ArrangeWithoutManager, AManagerKilledMidRun) {
    test::OwnDisplay display(true);
    ASSERT_FALSE(display.name().empty());
    PrivateDesktop desktop;
    // This has to be set before arrange copies env, so that the helper talks to the private
    // display instead of the one the tests run on.
    desktop.env["DISPLAY"] = display.name();
    std::string now = desktop.document("now.twdoc");
    std::string late = desktop.document("late.twlate");
    // The late window maps 1.5 s after its viewer starts; the manager is gone by then.
    std::thread killer([&] {
        // The 700 ms count from before the helper starts, so the manager dies at least about 800
        // ms before the late window maps. Much less would kill it before the first document opens.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        display.killManager();
    });
    Json reply =
        desktop.arrange({{"items", {item(now, 10, 10, 400, 300), item(late, 500, 10, 400, 300)}}});
    // Joined before the first ASSERT: an early return with the thread still joinable would end the
    // whole program, and the thread uses display by reference.
    killer.join();
    ASSERT_EQ(reply["ok"], true) << reply;
    ASSERT_EQ(reply["items"].size(), 2u);
    // The first window may have been caught by the dying manager between its map request and
    // mapping it: then nobody ever shows it.
    std::string first = reply["items"][0]["outcome"];
    EXPECT_TRUE(first == "placed" || first == "no-window") << reply;
    EXPECT_EQ(reply["items"][1]["outcome"], "placed") << reply;
    expectNear(reply["items"][1], 500, 10, 400, 300);
    // No manager any more: nothing is trusted.
    auto again = runHelper({"arrange"}, {.input = R"({"items":[]})", .env = desktop.env});
    EXPECT_EQ(again.json().at(0)["error"], "not-trusted");
}

// The read-back rule: within 24 of the target corner is placed, 24 or more is not; more than 24
// past the target size is worth a word.
TEST(ArrangeDecision, ToleranceAtTheEdges) {
    // dx to dh are offsets from the target frame, placedOk is what the move itself reported, and
    // larger says whether a detail is expected. The corner and placedOk decide the outcome; the
    // size can only add the detail.
    struct Case {
        double dx, dy, dw, dh;
        bool placedOk;
        const char* outcome;
        bool larger;
    } cases[] = {
        {0, 0, 0, 0, true, "placed", false},    {23.9, 0, 0, 0, true, "placed", false},
        {24, 0, 0, 0, true, "failed", false},   {0, -23.9, 0, 0, true, "placed", false},
        {0, -24, 0, 0, true, "failed", false},  {0, 0, 24, 0, true, "placed", false},
        {0, 0, 25, 0, true, "placed", true},    {0, 0, 0, 24.5, true, "placed", true},
        {0, 0, -300, 0, true, "placed", false}, {0, 0, 0, 0, false, "failed", false},
    };
    for (const Case& c : cases) {
        Pending item{"/doc", {100, 200, 300, 400}};
        // With dx = 23.9 the frame is read back at x = 123.9 against a target of 100 and counts as
        // placed; at 124 it fails. A width of 325 against 300 is placed with a detail, 324 without
        // one, and a smaller window, even of width 0, gets none.
        decide(item, c.placedOk,
               platform::WindowFrame{100 + c.dx, 200 + c.dy, 300 + c.dw, 400 + c.dh});
        EXPECT_EQ(item.outcome, c.outcome) << c.dx << " " << c.dy << " " << c.dw << " " << c.dh;
        // The conversion to std::string matters: == on two const char* would compare addresses.
        if (std::string(c.outcome) == "failed") {
            EXPECT_EQ(item.detail, "The app would not let its window be moved.");
        } else {
            EXPECT_EQ(item.detail.has_value(), c.larger) << c.dw << " " << c.dh;
        }
    }
    // With no frame to read back the item fails even though the move reported success, and the
    // reply leaves "actual" out instead of inventing one.
    Pending unread{"/doc", {0, 0, 10, 10}};
    decide(unread, true, std::nullopt);
    EXPECT_EQ(unread.outcome, "failed");
    EXPECT_FALSE(replyItem(unread).contains("actual"));
}

TEST(ArrangeMatch, ScoresByDocumentThenTitle) {
    // A matching document scores 2 and a title that holds the file name scores 1. The name without
    // its extension also counts, as "report" does, but "ab" is too short for that and needs the
    // full "ab.pdf". Case matters, and an empty or absent title scores 0.
    struct Case {
        // May be a file URI or a plain path, and "/d/./report.pdf" equals "/d/report.pdf". A
        // document that differs does not rule the window out: the title can still give 1.
        std::optional<std::string> document;
        std::optional<std::string> title;
        std::string path;
        int score;
    } cases[] = {
        {std::nullopt, "report.pdf - Viewer", "/d/report.pdf", 1},
        {std::nullopt, "report - Viewer", "/d/report.pdf", 1},
        {std::nullopt, "ab - Viewer", "/d/ab.pdf", 0},
        {std::nullopt, "ab.pdf - Viewer", "/d/ab.pdf", 1},
        {std::nullopt, "Report.pdf", "/d/report.pdf", 0},
        {std::nullopt, "", "/d/report.pdf", 0},
        {std::nullopt, std::nullopt, "/d/report.pdf", 0},
        {"file:///d/./report.pdf", std::nullopt, "/d/report.pdf", 2},
        {"/d/report.pdf", "other", "/d/report.pdf", 2},
        {"file:///d/other.pdf", "report.pdf", "/d/report.pdf", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchScore(c.document, c.title, c.path), c.score) << c.title.value_or("-");
}

TEST(ArrangeSettings, SearchWaitComesFromTheEnvironment) {
    // The variable may be set where the tests run, so it is cleared before the default is checked.
    // The changes below take effect only because arrangeSearchWait reads the environment on each
    // call.
    unsetenv("TAMBERWICK_ARRANGE_SEARCH_SECONDS");
    EXPECT_EQ(arrangeSearchWait(), std::chrono::seconds(20));
    setenv("TAMBERWICK_ARRANGE_SEARCH_SECONDS", "1.5", 1);
    EXPECT_EQ(arrangeSearchWait(), std::chrono::milliseconds(1500));
    // Zero, negative, unparsable, empty and far too large values all fall back to 20 seconds; none
    // is clamped to a nearest limit.
    for (const char* bad : {"0", "-3", "x", "", "1e9"}) {
        setenv("TAMBERWICK_ARRANGE_SEARCH_SECONDS", bad, 1);
        EXPECT_EQ(arrangeSearchWait(), std::chrono::seconds(20)) << bad;
    }
    // The environment belongs to the whole process, so the last bad value must not stay for tests
    // that run later.
    unsetenv("TAMBERWICK_ARRANGE_SEARCH_SECONDS");
}

}  // namespace
}  // namespace tw
