// Trash and restore on real folders, checked against the desktop's own Trash tools.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "files/mount_guard.h"
#include "platform/trash/trashinfo.h"
#include "support/helper_process.h"

namespace tw {
namespace {

using test::Json;
using test::readFile;
using test::runHelper;
using test::runProgram;
using test::TempDir;
using test::TmpfsMount;
using test::writeFile;

// These tests run the trash and restore commands of the helper program on temporary folders and
// look at what is left on disk. TrashHome gives each test its own home and data folder, passes
// them through the environment and returns the single JSON reply of a run. The OtherVolume tests
// add a mounted tmpfs below that home, for items that can't simply be renamed into the home trash.
// Several tests compare the result with du, gio or trash-list. This check uses lstat, so a
// symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A user whose home and data folders live in a fresh temporary folder.
struct TrashHome {
    // Members are initialized in the order written: data is built from dir and trash from data, so
    // they can't be reordered.
    TempDir dir;
    std::string data = dir / "data";
    std::string trash = data + "/Trash";
    std::map<std::string, std::string> env() const {
        // The trash is expected at XDG_DATA_HOME/Trash, which is the path held in trash above.
        // Without these two variables a run would work on the real user's trash.
        return {{"HOME", dir.path()}, {"XDG_DATA_HOME", data}};
    }
    test::RunOptions options(std::string input = "") const {
        return {.input = std::move(input), .env = env()};
    }
    Json trashPaths(const std::vector<std::string>& paths) const {
        std::vector<std::string> args{"trash"};
        args.insert(args.end(), paths.begin(), paths.end());
        auto result = runHelper(args, options());
        // The status is 0 even when items are refused; a failure shows up only in the error of
        // that item's result.
        EXPECT_EQ(result.status, 0);
        auto lines = result.json();
        EXPECT_EQ(lines.size(), 1u) << result.out;
        // An empty reply has already been recorded as a failure; the null value avoids indexing an
        // empty vector.
        return lines.empty() ? Json() : lines[0];
    }
    // `trash` of `path` run by the unprivileged user, whose home is a folder of theirs in here.
    Json trashAsNobody(const std::string& path) const {
        // Others need read and search permission here to reach the item and their own home. They
        // get no write permission, which the tests of refused items depend on.
        chmod(dir.path().c_str(), 0755);
        std::string nobodyHome = dir / "nobody";
        std::filesystem::create_directories(nobodyHome);
        // Giving a folder to another user needs privileges, so the tests that call this expect to
        // run as root.
        EXPECT_EQ(chown(nobodyHome.c_str(), test::UNPRIVILEGED_UID, test::UNPRIVILEGED_UID), 0);
        // The environment is spelled out instead of taken from env(), because this user's home and
        // trash lie below the nobody folder. The exit status isn't checked here.
        auto result =
            runHelper({"trash", path},
                      {.env = {{"HOME", nobodyHome}, {"XDG_DATA_HOME", nobodyHome + "/data"}},
                       .unprivileged = true});
        auto lines = result.json();
        EXPECT_EQ(lines.size(), 1u) << result.out << result.err;
        return lines.empty() ? Json() : lines[0];
    }
    Json restore(const Json& request) const {
        // The whole request is one JSON document on standard input, unlike trash, which takes its
        // paths as arguments.
        auto result = runHelper({"restore"}, options(request.dump()));
        auto lines = result.json();
        EXPECT_EQ(lines.size(), 1u) << result.out;
        return lines.empty() ? Json() : lines[0];
    }
};

TEST(TrashPath, EscapingRoundTrips) {
    const std::string raw = "/a b/\xC3\xA9t\xC3\xA9%/x\n\xFF.txt";
    std::string escaped = platform::escapeTrashPath(raw);
    // Escaping works byte by byte: the two bytes of the accented letter become %C3%A9, and 0xFF,
    // which is never valid in UTF-8, becomes %FF. Slashes stay, and the percent sign itself turns
    // into %25, so that unescaping is unambiguous.
    EXPECT_EQ(escaped, "/a%20b/%C3%A9t%C3%A9%25/x%0A%FF.txt");
    EXPECT_EQ(platform::unescapeTrashPath(escaped), raw);
    // A percent sign needs two hexadecimal digits after it. One digit or other letters give no
    // value instead of a guessed path.
    EXPECT_FALSE(platform::unescapeTrashPath("%4"));
    EXPECT_FALSE(platform::unescapeTrashPath("%zz"));
}

TEST(Trash, WritesInfoFirstAndNeverReusesAName) {
    TrashHome home;
    std::string name = "r\xC3\xA9sum\xC3\xA9 1.txt";
    writeFile(home.dir / name, "first");
    // The same path twice in one run: the first move succeeds, so the second finds nothing there.
    // Both still get a result, in argument order.
    Json reply = home.trashPaths({home.dir / name, home.dir / name});
    ASSERT_EQ(reply["results"].size(), 2u);
    EXPECT_EQ(reply["results"][0]["path"], home.dir / name);
    EXPECT_EQ(reply["results"][0]["trashed"], home.trash + "/files/" + name);
    EXPECT_EQ(reply["results"][1]["path"], home.dir / name);
    EXPECT_FALSE(reply["results"][1].contains("trashed"));
    std::string error = reply["results"][1]["error"];
    EXPECT_NE(error.find(name), std::string::npos) << error;
    EXPECT_NE(error.find("doesn\u2019t exist"), std::string::npos) << error;

    std::string info = readFile(home.trash + "/info/" + name + ".trashinfo");
    // The match covers the whole file, so extra keys or a missing final newline would fail. The
    // dot doesn't match a line feed, so the path has to fit on one line.
    std::regex shape(
        "\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(info, match, shape)) << info;
    EXPECT_EQ(platform::unescapeTrashPath(match[1].str()), home.dir / name);

    // The same name again: a new trash name, the first item untouched.
    writeFile(home.dir / name, "second");
    reply = home.trashPaths({home.dir / name});
    // The counter goes before the extension, so "1.txt" becomes "1.2.txt", and the info file takes
    // the same new name.
    EXPECT_EQ(reply["results"][0]["trashed"], home.trash + "/files/r\xC3\xA9sum\xC3\xA9 1.2.txt");
    EXPECT_EQ(readFile(home.trash + "/files/" + name), "first");
    EXPECT_TRUE(exists(home.trash + "/info/r\xC3\xA9sum\xC3\xA9 1.2.txt.trashinfo"));
}

TEST(Trash, NoPathsAndOddPaths) {
    TrashHome home;
    EXPECT_EQ(home.trashPaths({}), Json::parse(R"({"results": []})"));
    // Each odd path gets its own refusal, matched by position with the reasons below: the empty
    // path counts as missing, and the root folder is refused as in use.
    Json reply = home.trashPaths({"", home.dir / "missing", "/"});
    ASSERT_EQ(reply["results"].size(), 3u);
    const char* reasons[] = {"doesn\u2019t exist", "doesn\u2019t exist", "in use by the system"};
    for (size_t i = 0; i < 3; ++i) {
        const Json& result = reply["results"][i];
        EXPECT_FALSE(result.contains("trashed")) << result;
        EXPECT_NE(result.value("error", "").find(reasons[i]), std::string::npos) << result;
    }
}

TEST(Trash, LongNamesAreShortenedInTheTrashOnly) {
    TrashHome home;
    // 249 bytes: "NAME.trashinfo" would pass the file system's 255-byte limit.
    std::string name = std::string(123, 'n');
    // The name has 123 + 41 * 2 + 4 = 209 bytes, and the 40 added in front make 249. The file
    // itself can still be created, but with the 10 bytes of ".trashinfo" the info name would need
    // 259.
    for (int i = 0; i < 41; ++i)
        name += "\xC3\xA9";  // two-byte characters, so cuts must be careful
    name += ".txt";
    ASSERT_EQ(name.size(), 209u);
    name = std::string(40, 'x') + name;
    writeFile(home.dir / name, "long");
    Json reply = home.trashPaths({home.dir / name});
    std::string trashed = reply["results"][0]["trashed"];
    std::string trashName = trashed.substr(trashed.rfind('/') + 1);
    // Leaves at most 245 bytes for the name in the trash. The extension must survive the cut, so
    // the shortening happens before it.
    EXPECT_LE(trashName.size() + 10, 255u) << trashName;
    EXPECT_EQ(trashName.substr(trashName.size() - 4), ".txt");
    EXPECT_EQ(readFile(trashed), "long");
    std::string info = readFile(home.trash + "/info/" + trashName + ".trashinfo");
    // The info file still holds the full original path, so shortening the name in the trash loses
    // nothing needed for a restore.
    EXPECT_NE(info.find(platform::escapeTrashPath(home.dir / name)), std::string::npos);
}

TEST(Trash, RefusesTheTrashAndWhatIsInIt) {
    TrashHome home;
    writeFile(home.dir / "a", "x");
    std::string trashed = home.trashPaths({home.dir / "a"})["results"][0]["trashed"];
    // An item already in the trash, the trash folder itself, and a folder that contains the trash.
    // Moving the last two would mean moving the trash into itself.
    Json reply = home.trashPaths({trashed, home.trash, home.dir.path()});
    std::string inside = reply["results"][0]["error"];
    EXPECT_NE(inside.find("already in the Trash"), std::string::npos) << inside;
    EXPECT_TRUE(reply["results"][1]["error"].is_string());
    EXPECT_TRUE(reply["results"][2]["error"].is_string());
    EXPECT_EQ(readFile(trashed), "x");
    EXPECT_TRUE(exists(home.dir / "data"));
}

TEST(Trash, LinksGoThemselvesAndFoldersAreSized) {
    TrashHome home;
    std::filesystem::create_directories(home.dir / "folder/inner");
    writeFile(home.dir / "folder/inner/data", std::string(10000, 'x'));
    writeFile(home.dir / "target", "t");
    ASSERT_EQ(symlink("target", (home.dir / "link").c_str()), 0);
    Json reply = home.trashPaths({home.dir / "folder", home.dir / "link"});
    EXPECT_EQ(reply["results"][1]["trashed"], home.trash + "/files/link");
    EXPECT_TRUE(exists(home.dir / "target"));
    // The size is disk usage in bytes as du counts it, folders included, not the 10000 bytes of
    // content. The path after the tab is cut off.
    auto du = runProgram({"/usr/bin/du", "-s", "-B1", home.trash + "/files/folder"});
    std::string sizes = readFile(home.trash + "/directorysizes");
    struct stat info;
    ASSERT_EQ(stat((home.trash + "/info/folder.trashinfo").c_str(), &info), 0);
    // The line holds the size, the modification time of the info file and the name. Comparing the
    // whole file also shows that the link added no line of its own.
    EXPECT_EQ(sizes, du.out.substr(0, du.out.find('\t')) + " " + std::to_string(info.st_mtime) +
                         " folder\n");

    // Restoring it forgets its line and its info file.
    Json back = home.restore(
        Json::array({{{"from", home.trash + "/files/folder"}, {"to", home.dir / "folder"}}}));
    EXPECT_FALSE(back["results"][0].contains("error")) << back;
    EXPECT_EQ(readFile(home.trash + "/directorysizes"), "");
    EXPECT_FALSE(exists(home.trash + "/info/folder.trashinfo"));
    EXPECT_TRUE(exists(home.dir / "folder/inner/data"));
}

TEST(Trash, ParallelRunsKeepEveryFolderSize) {
    TrashHome home;
    constexpr int FOLDERS = 40;
    for (int i = 0; i < FOLDERS; ++i) {
        std::filesystem::create_directories(home.dir / ("folder" + std::to_string(i)));
        writeFile(home.dir / ("folder" + std::to_string(i) + "/data"), std::string(100, 'x'));
    }
    // An empty list of paths is enough to create it.
    home.trashPaths({});  // makes the trash, so that the runs below only rewrite its files
    std::vector<std::unique_ptr<test::HelperProcess>> runs;
    // All processes are started before any reply is read, so that their updates of the shared
    // directorysizes file can overlap.
    for (int i = 0; i < FOLDERS; ++i) {
        runs.push_back(std::make_unique<test::HelperProcess>(
            std::vector<std::string>{"trash", home.dir / ("folder" + std::to_string(i))},
            home.options()));
    }
    for (auto& run : runs) {
        auto line = run->readLine();
        ASSERT_TRUE(line);
        EXPECT_NE(line->find("\"trashed\""), std::string::npos) << *line;
        EXPECT_EQ(run->wait(), 0);
    }
    std::istringstream sizes(readFile(home.trash + "/directorysizes"));
    std::set<std::string> names;
    // The name follows the last space of each line. If two runs had read the same old file and
    // both written it back, one folder would be missing and the set would hold fewer than 40
    // names.
    for (std::string line; std::getline(sizes, line);)
        names.insert(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(names.size(), static_cast<size_t>(FOLDERS));
}

TEST(Trash, PeersListWhatWeTrashed) {
    TrashHome home;
    std::string name = "peer file.txt";
    writeFile(home.dir / name, "x");
    home.trashPaths({home.dir / name});

    auto list = runProgram({"/usr/bin/trash-list"}, home.options());
    // The slash operator binds tighter than plus, so the full path is built first. The leading
    // space and the newline make sure that the path fills the rest of the line.
    EXPECT_NE(list.out.find(" " + home.dir / name + "\n"), std::string::npos)
        << list.out << list.err;

    // Listing through gio relies on a service reached over D-Bus, so the command gets a session
    // bus of its own that ends with it.
    auto gio = runProgram({"/usr/bin/dbus-run-session", "--", "/usr/bin/gio", "trash", "--list"},
                          home.options());
    EXPECT_NE(gio.out.find("\t" + home.dir / name + "\n"), std::string::npos) << gio.out << gio.err;
}

TEST(Restore, BringsBackWhatGioTrashed) {
    TrashHome home;
    writeFile(home.dir / "doc.txt", "contents");
    auto gio = runProgram({"/usr/bin/gio", "trash", home.dir / "doc.txt"}, home.options());
    ASSERT_EQ(gio.status, 0) << gio.err;
    ASSERT_TRUE(exists(home.trash + "/files/doc.txt"));

    Json reply = home.restore(
        Json::array({{{"from", home.trash + "/files/doc.txt"}, {"to", home.dir / "doc.txt"}}}));
    // A successful result repeats from and to and has no other key, so an added error would break
    // the equality.
    EXPECT_EQ(reply["results"][0],
              Json({{"from", home.trash + "/files/doc.txt"}, {"to", home.dir / "doc.txt"}}));
    EXPECT_EQ(readFile(home.dir / "doc.txt"), "contents");
    EXPECT_FALSE(exists(home.trash + "/info/doc.txt.trashinfo"));
    // trash-list also reads the trash of every mounted volume, among them other tests' volumes:
    // only this test's items count.
    auto list = runProgram({"/usr/bin/trash-list"}, home.options());
    EXPECT_EQ(list.out.find(home.dir.path()), std::string::npos) << list.out;
}

TEST(Restore, NeverReplacesAnExistingItem) {
    TrashHome home;
    writeFile(home.dir / "a", "moving");
    writeFile(home.dir / "b", "staying");
    std::filesystem::create_directories(home.dir / "full/x");
    std::filesystem::create_directories(home.dir / "empty");
    // Each entry fails in its own way. The second matters most: a plain rename would replace an
    // empty folder without complaint, so an existing target has to be refused explicitly.
    Json reply = home.restore(Json::array({
        {{"from", home.dir / "a"}, {"to", home.dir / "b"}},
        {{"from", home.dir / "full"}, {"to", home.dir / "empty"}},
        {{"from", home.dir / "nothing"}, {"to", home.dir / "c"}},
        {{"from", home.dir / "a"}},
        {{"from", home.dir / "a"}, {"to", home.dir / "no/such/folder/a"}},
    }));
    // Five entries go in and four results come out: the entry without "to" gets none, and the
    // others are still handled.
    ASSERT_EQ(reply["results"].size(), 4u) << reply;
    for (const auto& result : reply["results"])
        EXPECT_TRUE(result["error"].is_string()) << result;
    std::string occupied = reply["results"][0]["error"];
    EXPECT_NE(occupied.find("already exists"), std::string::npos) << occupied;
    EXPECT_EQ(readFile(home.dir / "a"), "moving");
    EXPECT_EQ(readFile(home.dir / "b"), "staying");
    EXPECT_TRUE(exists(home.dir / "full/x"));
    EXPECT_TRUE(exists(home.dir / "empty"));
}

TEST(Restore, MalformedDocumentsMoveNothing) {
    TrashHome home;
    writeFile(home.dir / "a", "x");
    std::string move =
        R"({"from": ")" + home.dir / "a" + R"(", "to": ")" + home.dir / "b" + R"("})";
    // Several documents start with a valid move and go wrong after it. The item must stay put even
    // then, so the whole document has to be checked before the first move.
    const std::string documents[] = {
        "",
        "{}",
        "\"a\"",
        "[1]",
        "[" + move + ", {\"from\": 1}]",
        "[" + move + ", []]",
        "[" + move + ", {\"from\": \"x\", \"to\": \"y\", \"extra\": null}]",
        "[" + move,
        // No path holds a NUL byte: cut there, this would move the item to "nul".
        R"([{"from": ")" + home.dir / "a" + R"(", "to": ")" + home.dir / "nul" + R"(\u0000/x"}])",
        R"([{"from": ")" + home.dir / "a" + R"(\u0000", "to": ")" + home.dir / "b" + R"("}])",
    };
    for (const auto& document : documents) {
        auto result = runHelper({"restore"}, home.options(document));
        // One line with one error for the whole document, with no results list beside it.
        EXPECT_EQ(result.json(), std::vector<Json>{Json({{"error", "bad-input"}})}) << document;
    }
    // Checked after all the documents, since a single move by any of them would have taken the
    // item away.
    EXPECT_TRUE(exists(home.dir / "a"));
    EXPECT_FALSE(exists(home.dir / "nul"));
    // An empty array is a valid request with nothing to do, unlike empty input.
    EXPECT_EQ(home.restore(Json::array()), Json::parse(R"({"results": []})"));
}

TEST(Trash, FolderWithoutWritePermission) {
    TrashHome home;
    // Another user, who can reach the item and has a home of their own, but may not change the
    // folder the item is in.
    std::filesystem::create_directories(home.dir / "locked");
    // Moving an item changes the folder it is in, so write permission on "locked" decides, not the
    // permissions of the item.
    writeFile(home.dir / "locked/item", "x");
    std::string error = home.trashAsNobody(home.dir / "locked/item")["results"][0]["error"];
    EXPECT_NE(error.find("\u201Citem\u201D"), std::string::npos) << error;
    EXPECT_NE(error.find("permission"), std::string::npos) << error;
    EXPECT_TRUE(exists(home.dir / "locked/item"));
    // A refused move must not leave an info file behind that describes an item the trash doesn't
    // hold.
    EXPECT_FALSE(exists(home.dir / "nobody/data/Trash/info/item.trashinfo"));
}

// Another volume: its own trash, never the home trash; back across volumes by copying.
class OtherVolume : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp also skips the test body, so no test takes the plain folder for a
        // separate volume.
        if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    // The order matters in both directions: top needs home, and the mount needs top. On the way
    // out, volume is destroyed before home, whose folder contains the mount point.
    TrashHome home;
    std::string top = home.dir / "volume";
    TmpfsMount volume{top};
    std::string ownTrash = top + "/.Trash-" + std::to_string(getuid());
};

TEST_F(OtherVolume, UsesTheVolumeTrashWithRelativePaths) {
    std::filesystem::create_directories(top + "/sub");
    writeFile(top + "/sub/a b", "x");
    Json reply = home.trashPaths({top + "/sub/a b"});
    EXPECT_EQ(reply["results"][0]["trashed"], ownTrash + "/files/a b") << reply;
    // Exactly 30 characters: 13 for the header line, 15 for the path line and the first two of the
    // date key. The path is relative to the top of the volume, so it stays right when the volume
    // is mounted elsewhere.
    EXPECT_EQ(readFile(ownTrash + "/info/a b.trashinfo").substr(0, 30),
              "[Trash Info]\nPath=sub/a%20b\nDe");
    struct stat st;
    ASSERT_EQ(stat(ownTrash.c_str(), &st), 0);
    // Only the owner may look into this trash, as it sits in the top folder of a volume others may
    // use.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(exists(home.trash + "/files/a b"));
    auto list = runProgram({"/usr/bin/trash-list"}, home.options());
    EXPECT_NE(list.out.find(" " + top + "/sub/a b\n"), std::string::npos) << list.out << list.err;
}

TEST_F(OtherVolume, SharedTrashOnlyWhenStickyAndReal) {
    std::string uid = std::to_string(getuid());
    ASSERT_EQ(mkdir((top + "/.Trash").c_str(), 0777), 0);
    // The mode given to mkdir is reduced by the umask, so chmod sets it exactly.
    ASSERT_EQ(chmod((top + "/.Trash").c_str(), 0777), 0);  // no sticky bit: not used
    writeFile(top + "/one", "1");
    EXPECT_EQ(home.trashPaths({top + "/one"})["results"][0]["trashed"], ownTrash + "/files/one");

    ASSERT_EQ(chmod((top + "/.Trash").c_str(), 01777), 0);
    writeFile(top + "/two", "2");
    // With the sticky bit set, the shared folder is preferred over the user's own .Trash folder,
    // and the items go into a subfolder named after the user id.
    EXPECT_EQ(home.trashPaths({top + "/two"})["results"][0]["trashed"],
              top + "/.Trash/" + uid + "/files/two");

    std::filesystem::remove_all(top + "/.Trash");
    std::filesystem::create_directories(top + "/elsewhere");
    // The link's target has the sticky bit, so being a link is the only reason left to pass it
    // over.
    chmod((top + "/elsewhere").c_str(), 01777);
    ASSERT_EQ(symlink("elsewhere", (top + "/.Trash").c_str()), 0);  // a link: not used
    writeFile(top + "/three", "3");
    EXPECT_EQ(home.trashPaths({top + "/three"})["results"][0]["trashed"],
              ownTrash + "/files/three");
    EXPECT_FALSE(exists(top + "/elsewhere/" + uid));
}

TEST_F(OtherVolume, RestoreAcrossVolumesCopiesThenRemoves) {
    std::filesystem::create_directories(top + "/tree/deeper");
    writeFile(top + "/tree/deeper/file", "payload");
    Json reply = home.trashPaths({top + "/tree"});
    std::string trashed = reply["results"][0]["trashed"];
    EXPECT_NE(readFile(ownTrash + "/directorysizes").find(" tree\n"), std::string::npos);

    writeFile(home.dir / "taken", "mine");
    // A refusal must come without loss on either side: the file at the target keeps its contents
    // and the trashed tree stays complete.
    Json refused = home.restore(Json::array({{{"from", trashed}, {"to", home.dir / "taken"}}}));
    EXPECT_TRUE(refused["results"][0]["error"].is_string()) << refused;
    EXPECT_EQ(readFile(home.dir / "taken"), "mine");
    EXPECT_TRUE(exists(trashed + "/deeper/file"));

    // A rename can't cross file systems, so the tree is copied to the home side and then removed
    // from the trash, along with its info file and its line in directorysizes.
    Json back = home.restore(Json::array({{{"from", trashed}, {"to", home.dir / "tree"}}}));
    EXPECT_FALSE(back["results"][0].contains("error")) << back;
    EXPECT_EQ(readFile(home.dir / "tree/deeper/file"), "payload");
    EXPECT_FALSE(exists(trashed));
    EXPECT_FALSE(exists(ownTrash + "/info/tree.trashinfo"));
    EXPECT_EQ(readFile(ownTrash + "/directorysizes"), "");
}

TEST_F(OtherVolume, RefusedWhereTheVolumeHasNoTrashForTheUser) {
    // The unprivileged user may change their folder on the volume but not the volume's top
    // folder, so no trash can be made there: the item stays, it never goes to the home trash.
    std::filesystem::create_directories(top + "/theirs");
    writeFile(top + "/theirs/item", "x");
    for (const std::string& path : {top + "/theirs", top + "/theirs/item"}) {
        // Both the folder and the item change hands, so permissions on the item can't be the cause
        // of the refusal.
        ASSERT_EQ(chown(path.c_str(), test::UNPRIVILEGED_UID, test::UNPRIVILEGED_UID), 0);
    }
    std::string error = home.trashAsNobody(top + "/theirs/item")["results"][0]["error"];
    EXPECT_NE(error.find("no Trash"), std::string::npos) << error;
    EXPECT_TRUE(exists(top + "/theirs/item"));
    EXPECT_FALSE(exists(home.dir / "nobody/data/Trash/files/item"));
}

}  // namespace
}  // namespace tw
