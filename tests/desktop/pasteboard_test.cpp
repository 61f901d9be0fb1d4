// The clipboard commands end to end on the test display, checked with xclip, the desktop's own
// command-line clipboard client.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "desktop/file_url.h"
#include "desktop/x11_peer.h"
#include "support/helper_process.h"

namespace tw {
namespace {

using test::Json;
using test::runHelper;
using test::runProgram;

// A selection of the test's own, so that cases running at once never meet; ended at the end. xclip
// knows only the standard selections: cases that check with it use the general clipboard, which
// the cases' shared lock keeps to one at a time.
class Selection : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "needs an X display (scripts/desktop-session)";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        name = std::string("TW_TEST_") + info->name() + "_" + std::to_string(getpid());
    }
    void TearDown() override { runHelper({"pasteboard-read", "--name", name, "--release"}); }

    Json write(const Json& paths, const std::string& selection) {
        auto result = runHelper({"pasteboard-write", "--name", selection},
                                {.input = Json{{"paths", paths}}.dump()});
        EXPECT_EQ(result.status, 0);
        auto lines = result.json();
        EXPECT_EQ(lines.size(), 1u) << result.out << result.err;
        return lines.empty() ? Json() : lines[0];
    }
    Json write(const Json& paths) { return write(paths, name); }
    Json read(std::vector<std::string> options, const std::string& selection) {
        std::vector<std::string> args = {"pasteboard-read", "--name", selection};
        args.insert(args.end(), options.begin(), options.end());
        auto result = runHelper(args);
        EXPECT_EQ(result.status, 0);
        auto lines = result.json();
        EXPECT_EQ(lines.size(), 1u) << result.out << result.err;
        return lines.empty() ? Json() : lines[0];
    }
    Json read(std::vector<std::string> options = {}) { return read(std::move(options), name); }
    // What xclip reads of one target.
    std::string xclipOut(const std::string& target) {
        auto result = runProgram({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", target},
                                 {.timeout = std::chrono::seconds(10)});
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.err, "");
        return result.out;
    }
    // xclip takes the general clipboard with `text` (its owner process keeps none of our pipes).
    void xclipIn(const std::string& text, const std::string& target) {
        unsigned long before = test::selectionOwner("CLIPBOARD");
        auto result =
            runProgram({"/bin/sh", "-c",
                        "exec xclip -i -selection clipboard -t \"$0\" >/dev/null 2>&1", target},
                       {.input = text, .timeout = std::chrono::seconds(10)});
        ASSERT_EQ(result.status, 0);
        // xclip takes the selection in the process it leaves behind, after its first one ended.
        for (int tries = 0; tries < 500 && test::selectionOwner("CLIPBOARD") == before; ++tries)
            usleep(10000);
        ASSERT_NE(test::selectionOwner("CLIPBOARD"), before);
    }

    std::string name;
};

Json onlyLine(const test::RunResult& result) {
    EXPECT_EQ(result.status, 0);
    auto lines = result.json();
    EXPECT_EQ(lines.size(), 1u) << result.out << result.err;
    return lines.empty() ? Json() : lines[0];
}

const std::string GENERAL = "CLIPBOARD";

// The owner process serving `selection`, once it has put its own id on its window (the writer puts
// its own there first, and ends).
std::optional<pid_t> ownerProcess(const std::string& selection) {
    for (int tries = 0; tries < 200; ++tries) {
        auto owner = test::ownerMark(selection);
        if (owner && kill(*owner, 0) == 0) return owner;
        usleep(10000);
    }
    return std::nullopt;
}

TEST_F(Selection, PeersReadEveryTargetWeOffer) {
    EXPECT_EQ(write({"/tmp/a b.txt", "/etc/passwd"}, GENERAL), (Json{{"ok", true}, {"count", 2}}));
    EXPECT_EQ(xclipOut("text/uri-list"), "file:///tmp/a%20b.txt\r\nfile:///etc/passwd\r\n");
    EXPECT_EQ(xclipOut("x-special/gnome-copied-files"),
              "copy\nfile:///tmp/a%20b.txt\nfile:///etc/passwd");
    EXPECT_EQ(xclipOut("UTF8_STRING"), "a b.txt\npasswd");
    EXPECT_EQ(xclipOut("text/plain;charset=utf-8"), "a b.txt\npasswd");
    EXPECT_EQ(xclipOut("TARGETS"),
              "TARGETS\nTIMESTAMP\ntext/uri-list\nx-special/gnome-copied-files\nUTF8_STRING\n"
              "text/plain;charset=utf-8\n");
}

TEST_F(Selection, NamesWithAnyBytesRoundTrip) {
    // A name that is not UTF-8, with a space and a "#": escaped in the URL, exact in the paths.
    auto result = runHelper({"pasteboard-write"},
                            {.input = R"({"paths":["/tmp/caf\u00e9 \udcff#1.txt","rel"]})"});
    EXPECT_EQ(onlyLine(result), (Json{{"ok", true}, {"count", 2}}));
    char folder[4096];
    ASSERT_NE(getcwd(folder, sizeof folder), nullptr);
    EXPECT_EQ(xclipOut("text/uri-list"),
              "file:///tmp/caf%C3%A9%20%FF%231.txt\r\nfile://" + std::string(folder) + "/rel\r\n");
    auto read = runHelper({"pasteboard-read"});
    EXPECT_NE(read.out.find(R"("public.file-url":"file:///tmp/caf%C3%A9%20%FF%231.txt")"),
              std::string::npos)
        << read.out;
    EXPECT_NE(read.out.find("<string>/tmp/caf\xC3\xA9 \\udcff#1.txt</string>"), std::string::npos)
        << read.out;
    // The names as text stay UTF-8, as the type says.
    EXPECT_EQ(xclipOut("UTF8_STRING"), "caf\xC3\xA9 \xEF\xBF\xBD#1.txt\nrel");
}

TEST_F(Selection, FilesReadBackAsTheirIdentifiers) {
    write({"/tmp/one two", "/tmp/second"});
    Json reply = read();
    EXPECT_EQ(reply["files"], true);
    EXPECT_EQ(reply["types"]["public.file-url"], "file:///tmp/one%20two");
    // Every path survives, as a property list that plistutil reads.
    test::TempDir dir;
    test::writeFile(dir / "list.plist", reply["types"]["NSFilenamesPboardType"].get<std::string>());
    auto listed = runProgram({"/usr/bin/plistutil", "-i", dir / "list.plist", "-f", "xml"});
    EXPECT_NE(listed.out.find("<string>/tmp/one two</string>"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("<string>/tmp/second</string>"), std::string::npos) << listed.out;

    Json typed = read({"--type", "public.file-url"});
    EXPECT_EQ(typed["data"], "file:///tmp/one%20two");
    EXPECT_EQ(typed["types"], (Json{"text/uri-list", "x-special/gnome-copied-files", "UTF8_STRING",
                                    "text/plain;charset=utf-8"}));
    EXPECT_EQ(read({"--type", "UTF8_STRING"})["data"], "one two\nsecond");
    EXPECT_EQ(read({"--type", "NSFilenamesPboardType"})["data"],
              reply["types"]["NSFilenamesPboardType"]);
}

TEST_F(Selection, TextFromAnotherClientIsNoFiles) {
    xclipIn("just some text", "UTF8_STRING");
    EXPECT_EQ(read({}, GENERAL), (Json{{"ok", true}, {"files", false}}));
    Json typesOnly = read({"--types-only"}, GENERAL);
    EXPECT_EQ(typesOnly["files"], false);
    EXPECT_GT(typesOnly["changeCount"].get<int64_t>(), 0);
    Json typed = read({"--type", "UTF8_STRING"}, GENERAL);
    EXPECT_EQ(typed["data"], "just some text");
    EXPECT_EQ(read({"--type", "public.file-url"}, GENERAL)["data"], nullptr);
    // Our release leaves another client's selection alone.
    read({"--release"}, GENERAL);
    EXPECT_TRUE(test::selectionOwned(GENERAL));
}

TEST_F(Selection, DataIsTextWithInvalidBytesReplaced) {
    xclipIn(std::string("a\xFF"
                        "b"),
            "application/octet-stream");
    EXPECT_EQ(read({"--type", "application/octet-stream"}, GENERAL)["data"],
              "a\xEF\xBF\xBD"
              "b");
}

TEST_F(Selection, NamedSelectionsStayApartFromTheClipboard) {
    write({"/tmp/general"}, GENERAL);
    write({"/tmp/named"});
    EXPECT_EQ(xclipOut("text/uri-list"), "file:///tmp/general\r\n");
    EXPECT_EQ(read({"--type", "public.file-url"}, GENERAL)["data"], "file:///tmp/general");
    EXPECT_EQ(read({"--type", "public.file-url"})["data"], "file:///tmp/named");
    // Text put on the clipboard by another client leaves the named selection's files.
    xclipIn("text", "UTF8_STRING");
    EXPECT_EQ(read({}, GENERAL)["files"], false);
    EXPECT_EQ(read()["files"], true);
}

TEST_F(Selection, ChangeCountMovesWithEveryWrite) {
    EXPECT_EQ(read({"--types-only"}), (Json{{"ok", true}, {"files", false}, {"changeCount", 0}}));
    write({"/tmp/a"});
    int64_t first = read({"--types-only"})["changeCount"];
    write({"/tmp/a"});
    Json second = read({"--types-only"});
    EXPECT_EQ(second["files"], true);
    EXPECT_NE(second["changeCount"].get<int64_t>(), first);
    EXPECT_NE(first, 0);
}

// A look that meets an owner change must not pair the old owner's answer with the new owner's
// stamp: the caller would keep that answer until the selection changes again.
TEST_F(Selection, AStampNeverVouchesForAnOlderOwnersAnswer) {
    pid_t peer = test::handingOverOwner(name);
    ASSERT_GT(peer, 0);
    Json during = read({"--types-only"});
    Json after = read({"--types-only"});
    kill(peer, SIGKILL);
    waitpid(peer, nullptr, 0);
    EXPECT_EQ(after["files"], false) << after;
    if (during["changeCount"] == after["changeCount"]) {
        EXPECT_EQ(during["files"], after["files"]) << during << after;
    }
}

TEST_F(Selection, TypesOnlyWinsOverType) {
    write({"/tmp/a"});
    Json reply = read({"--type", "UTF8_STRING", "--types-only"});
    EXPECT_EQ(reply.size(), 3u) << reply;
    EXPECT_TRUE(reply.contains("changeCount"));
}

TEST_F(Selection, ReleaseEndsOurOwnerAfterReplying) {
    write({"/tmp/a"});
    auto owner = ownerProcess(name);
    ASSERT_TRUE(owner);
    EXPECT_EQ(read({"--types-only", "--release"})["files"], true);
    EXPECT_TRUE(test::processEnds(*owner));
    EXPECT_FALSE(test::selectionOwned(name));
    EXPECT_EQ(read({"--types-only"})["changeCount"], 0);
}

TEST_F(Selection, AnotherClientTakingOverEndsOurOwner) {
    write({"/tmp/a"}, GENERAL);
    auto owner = ownerProcess(GENERAL);
    ASSERT_TRUE(owner);
    xclipIn("taken", "UTF8_STRING");
    EXPECT_TRUE(test::processEnds(*owner));
}

// How often a process has given up the processor so far (each wait that slept counts once).
long timesSlept(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1;
}

// An owner serves for as long as the selection lasts, hours maybe: with nothing to answer it
// sleeps, instead of waking many times a second to look for work.
TEST_F(Selection, AnIdleOwnerSleeps) {
    write({"/tmp/a"});
    auto owner = ownerProcess(name);
    ASSERT_TRUE(owner);
    long before = timesSlept(*owner);
    ASSERT_GE(before, 0);
    sleep(2);
    long after = timesSlept(*owner);
    ASSERT_GE(after, 0) << "the owner ended";
    EXPECT_LE(after - before, 6);
}

TEST_F(Selection, ReadersThatGiveUpDoNotEndTheOwner) {
    write({"/tmp/kept"}, GENERAL);
    for (int round = 0; round < 5; ++round)
        test::vanishingReader(GENERAL, "text/uri-list");
    // Answered after the requests of the readers that left (the owner takes them in order). A
    // reader that takes the window id a gone one had may see an answer meant for it: ours does
    // not take it for its own, xclip would.
    EXPECT_EQ(read({"--type", "text/uri-list"}, GENERAL)["data"], "file:///tmp/kept\r\n");
    EXPECT_EQ(xclipOut("text/uri-list"), "file:///tmp/kept\r\n");
}

// Contents far larger than one request travel in increments, to peers and to us alike, and a
// reader that leaves half-way through does not spoil the next transfer.
TEST_F(Selection, HugeContentsTravelInIncrements) {
    Json paths = Json::array();
    std::string expected;
    for (int index = 0; index < 20000; ++index) {
        std::string path = "/tmp/a rather long folder name/file number " + std::to_string(index);
        paths.push_back(path);
        expected += "file:///tmp/a%20rather%20long%20folder%20name/file%20number%20" +
                    std::to_string(index) + "\r\n";
    }
    EXPECT_EQ(write(paths, GENERAL)["count"], 20000);
    EXPECT_TRUE(test::abandonedIncrements(GENERAL, "text/uri-list"));
    EXPECT_EQ(xclipOut("text/uri-list"), expected);
    Json reply = read({}, GENERAL);
    EXPECT_EQ(reply["types"]["public.file-url"],
              "file:///tmp/a%20rather%20long%20folder%20name/file%20number%200");
    EXPECT_NE(reply["types"]["NSFilenamesPboardType"].get<std::string>().find("file number 19999"),
              std::string::npos);
}

// Contents past what a reader takes at once are refused whole, and the owner that holds them is
// not harmed by the reader that stopped.
TEST_F(Selection, ContentsTooLargeAreRefusedCleanly) {
    xclipIn(std::string((64u << 20) + 1, 'x'), "UTF8_STRING");
    Json reply = read({"--type", "UTF8_STRING"}, GENERAL);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "too-large");
    EXPECT_TRUE(reply["message"].is_string());
    write({"/tmp/after"}, GENERAL);
    EXPECT_EQ(xclipOut("text/uri-list"), "file:///tmp/after\r\n");
}

TEST_F(Selection, RelativePathsNeedAFolderToBeTakenFrom) {
    // From the root folder a relative path is one slash deep.
    auto fromRoot = runHelper({"pasteboard-write", "--name", name},
                              {.input = R"({"paths":["a b.txt"]})", .cwd = "/"});
    EXPECT_EQ(onlyLine(fromRoot), (Json{{"ok", true}, {"count", 1}}));
    EXPECT_EQ(read({"--type", "text/uri-list"})["data"], "file:///a%20b.txt\r\n");
    // From a folder that is gone it names no file: refused, the selection left as it was.
    test::TempDir dir;
    std::string gone = dir / "gone";
    auto fromGone = runProgram(
        {"/bin/sh", "-c",
         "mkdir \"$1\" && cd \"$1\" && rmdir \"$1\" && exec \"$2\" pasteboard-write --name \"$3\"",
         "sh", gone, test::helperPath(), name},
        {.input = R"({"paths":["a.txt","/abs"]})"});
    Json reply = onlyLine(fromGone);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "write-failed");
    EXPECT_EQ(read({"--type", "text/uri-list"})["data"], "file:///a%20b.txt\r\n");
}

TEST_F(Selection, AClosedStandardOutputNeverReachesTheDisplay) {
    // Started with no standard output, the display connection could take its number: the reply
    // must go nowhere, and the reader still end at once.
    write({"/tmp/closed"});
    for (const char* option : {"--types-only", "--release"}) {
        auto run =
            runProgram({"/bin/sh", "-c", "exec \"$0\" pasteboard-read --name \"$1\" \"$2\" >&-",
                        test::helperPath(), name, option},
                       {.timeout = std::chrono::seconds(10)});
        EXPECT_FALSE(run.timedOut) << option;
        EXPECT_EQ(run.status, 0) << option << run.err;
    }
}

TEST_F(Selection, AReaderThatVanishesMidTransferLeavesTheNextOneWhole) {
    // Contents sent in increments; a reader killed part way, then the next reader, which the server
    // may give the vanished one's window id: it must read the whole list, not the rest of the old
    // transfer.
    std::string path = "/big/" + std::string(8u << 20, 'x');
    EXPECT_EQ(write({path}, GENERAL)["ok"], true);
    std::string expected = "file://" + path + "\r\n";
    for (int round = 0; round < 3; ++round) {
        auto quitter =
            runProgram({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"},
                       {.timeout = std::chrono::milliseconds(30 + 20 * round)});
        (void)quitter;
        std::string whole = xclipOut("text/uri-list");
        EXPECT_EQ(whole.size(), expected.size()) << "round " << round;
        EXPECT_TRUE(whole == expected) << "round " << round;
    }
}

TEST_F(Selection, TheGeneralClipboardWithoutAName) {
    // A "--name" with no value leaves the general clipboard in use.
    auto result =
        runHelper({"pasteboard-write", "--name"}, {.input = R"({"paths":["/tmp/general"]})"});
    EXPECT_EQ(onlyLine(result), (Json{{"ok", true}, {"count", 1}}));
    EXPECT_EQ(xclipOut("text/uri-list"), "file:///tmp/general\r\n");
    EXPECT_EQ(onlyLine(runHelper({"pasteboard-read", "--type", "public.file-url"}))["data"],
              "file:///tmp/general");
    xclipIn("plain", "UTF8_STRING");
    EXPECT_EQ(onlyLine(runHelper({"pasteboard-read"})), (Json{{"ok", true}, {"files", false}}));
}

TEST_F(Selection, BadRequestsAreRefused) {
    const std::vector<std::string> requests = {
        "",
        "not json",
        "[]",
        "{}",
        R"({"paths":[]})",
        R"({"paths":["/a",3]})",
        R"({"paths":"/a"})",
        R"({"paths":["/a\u0000b"]})",
        R"({"paths":[""]})",
    };
    for (const std::string& request : requests) {
        auto result = runHelper({"pasteboard-write", "--name", name}, {.input = request});
        EXPECT_EQ(onlyLine(result), (Json{{"ok", false}, {"error", "bad-request"}})) << request;
    }
    EXPECT_FALSE(test::selectionOwned(name));
}

TEST_F(Selection, EmptyOrAbsurdSelectionNamesAreRefused) {
    for (const std::string& bad : {std::string(), std::string(300, 'S')}) {
        auto written =
            runHelper({"pasteboard-write", "--name", bad}, {.input = R"({"paths":["/a"]})"});
        EXPECT_EQ(onlyLine(written)["error"], "bad-request");
        EXPECT_EQ(onlyLine(runHelper({"pasteboard-read", "--name", bad}))["error"], "bad-request");
    }
    // A name nobody ever used has no owner, and looking it up does not make it.
    std::string unused = name + "_NEVER_MADE";
    EXPECT_EQ(read({}, unused), (Json{{"ok", true}, {"files", false}}));
    auto atoms = runProgram({"/usr/bin/xlsatoms", "-name", unused});
    EXPECT_EQ(atoms.out, "");
}

TEST_F(Selection, TypesThatAreNoAtomsHaveNoData) {
    write({"/tmp/a"});
    for (const std::string& type : {std::string(), std::string("never-made/" + name),
                                    std::string(70000, 't'), std::string("TIMESTAMP\xFF")}) {
        Json reply = read({"--type", type});
        EXPECT_EQ(reply["ok"], true);
        EXPECT_EQ(reply["data"], nullptr) << type.substr(0, 40);
        EXPECT_EQ(reply["types"].size(), 4u);
    }
}

TEST(FileUrls, ReadAsDesktopsWriteThem) {
    struct Case {
        std::string url;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///tmp/a%20b.txt", "/tmp/a b.txt"},
        {"file://localhost/etc/passwd", "/etc/passwd"},
        {"FILE:/x/y", "/x/y"},
        {"file:///a%2Fb%ff", "/a/b\xFF"},
        {"file:///doc.pdf?page=2#top", "/doc.pdf"},
        {"file://elsewhere.example/etc/passwd", std::nullopt},
        {"file:///a%00b", std::nullopt},
        {"file:///a%zz", std::nullopt},
        {"file:///a%4", std::nullopt},
        {"http://host/x", std::nullopt},
        {"file:relative", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pathOfFileUrl(c.url), c.path) << c.url;
    EXPECT_EQ(uriListItems("# comment\r\n file:///a \r\n\r\nfile:///b"),
              (std::vector<std::string>{"file:///a", "file:///b"}));
    EXPECT_EQ(lastComponent("/a/b/"), "b");
    EXPECT_EQ(lastComponent("/"), "/");
    EXPECT_EQ(lastComponent("name"), "name");
    EXPECT_EQ(fileUrl("/a?b#c d"), "file:///a%3Fb%23c%20d");
}

TEST(PasteboardWithoutDisplay, SaysSoInItsReply) {
    for (const std::string& display : {std::string(), std::string(":4242")}) {
        test::RunOptions options{.input = R"({"paths":["/a"]})"};
        if (display.empty()) {
            options.unsetEnv = {"DISPLAY"};
        } else {
            options.env = {{"DISPLAY", display}};
        }
        Json written = onlyLine(runHelper({"pasteboard-write"}, options));
        EXPECT_EQ(written["error"], "write-failed");
        EXPECT_TRUE(written["message"].is_string());
        Json read = onlyLine(runHelper({"pasteboard-read", "--types-only"}, options));
        EXPECT_EQ(read["error"], "read-failed");
    }
}

// A display that takes the connection and never answers ends neither command in a hang nor in
// silence: each answers its failure, within its bound, with status 0.
TEST(PasteboardWithoutDisplay, ASilentDisplayIsAFailureInTime) {
    test::SilentDisplay silent;
    ASSERT_FALSE(silent.name().empty());
    test::RunOptions options{.input = R"({"paths":["/a"]})",
                             .env = {{"DISPLAY", silent.name()}},
                             .timeout = std::chrono::seconds(40)};
    struct Case {
        std::vector<std::string> args;
        std::string error;
        std::chrono::seconds bound;
    };
    const Case cases[] = {
        {{"pasteboard-write"}, "write-failed", std::chrono::seconds(8)},
        {{"pasteboard-read", "--types-only"}, "read-failed", std::chrono::seconds(25)},
    };
    for (const Case& c : cases) {
        auto started = std::chrono::steady_clock::now();
        auto run = runHelper(c.args, options);
        EXPECT_LT(std::chrono::steady_clock::now() - started, c.bound) << c.args[0];
        EXPECT_FALSE(run.timedOut) << c.args[0];
        EXPECT_EQ(onlyLine(run)["error"], c.error) << c.args[0];
    }
}

// The display is reached through a shared object beside the main executable: without a whole one
// there both commands answer "unavailable" (never a crash or a wait), and an object of that name in
// the working folder is never loaded.
TEST(PasteboardWithoutItsObject, AnswersUnavailable) {
    const std::string object = test::moduleFolder() + "/tamberwick-clipboard.so";
    const std::vector<std::pair<std::string, std::string>> beside = {
        {"missing", ""},
        {"empty", "touch \"$1\""},
        {"cut short", "head -c 20000 \"$2\" > \"$1\""},
        {"a folder", "mkdir \"$1\""},
        {"a pipe", "mkfifo \"$1\""},
    };
    for (const auto& [what, make] : beside) {
        test::TempDir dir;
        std::string lonely = dir / "tamberwick-helper";
        ASSERT_EQ(runProgram({"/bin/cp", test::helperPath(), lonely}).status, 0);
        if (!make.empty()) {
            ASSERT_EQ(
                runProgram({"/bin/sh", "-c", make, "sh", dir / "tamberwick-clipboard.so", object})
                    .status,
                0)
                << what;
        }
        std::string planted = dir / "work";
        ASSERT_EQ(mkdir(planted.c_str(), 0755), 0);
        ASSERT_EQ(runProgram({"/bin/cp", object, planted + "/tamberwick-clipboard.so"}).status, 0);
        // Only the writer reads its standard input: the reader gets none.
        const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
            {{lonely, "pasteboard-write"}, R"({"paths":["/a"]})"},
            {{lonely, "pasteboard-read", "--types-only"}, ""},
        };
        for (const auto& [command, input] : commands) {
            auto run = runProgram(
                command, {.input = input, .cwd = planted, .timeout = std::chrono::seconds(10)});
            auto lines = run.json();
            ASSERT_EQ(lines.size(), 1u) << what << ": " << run.out << run.err;
            EXPECT_EQ(run.status, 0) << what;
            EXPECT_EQ(lines[0]["ok"], false) << what;
            EXPECT_EQ(lines[0]["error"], "unavailable") << what;
            EXPECT_TRUE(lines[0]["message"].is_string()) << what;
        }
    }
}

}  // namespace
}  // namespace tw
