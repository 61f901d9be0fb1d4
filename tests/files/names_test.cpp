// Names with any bytes, end to end: every file command answers them exactly and takes them back,
// as a caller written in Python reads and writes them (json with os.fsdecode and os.fsencode).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "support/helper_process.h"

namespace tw::test {
namespace {

// Names that are not UTF-8, each in its own way.
const std::string NAMES[] = {
    "bad\xffname.txt",
    "latin \xe9t\xe9",            // ISO-8859-1
    "\xc3\x28 broken pair",       // a lead byte without its continuation
    "\xed\xa0\x80 surrogate",     // an encoded surrogate
    "over\xc0\xaflong",           // an overlong "/"
    "\x80\x81\xfe\xff",           // nothing but stray bytes
    "mixed \xc3\xa9 and \xe9",    // valid UTF-8 beside a stray byte
    "\xf4\x90\x80\x80 too high",  // past U+10FFFF
};

std::string hex(const std::string& bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 15];
    }
    return out;
}

std::string script() {
    return std::string(TW_FILES_TEST_DIR) + "/fsnames.py";
}

// The member `key` of a reply as pythonReplies gives it.
const Json& field(const Json& value, const std::string& key) {
    return value.at(hex(key));
}

// A request document written by Python from a value whose strings (not keys) are hex of bytes.
std::string pythonRequest(const Json& hexValue) {
    auto run = runProgram({"/usr/bin/python3", script(), "encode"}, {.input = hexValue.dump()});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// The reply lines as Python reads them, every string and key turned into the hex of its bytes.
std::vector<Json> pythonReplies(const RunResult& result) {
    EXPECT_FALSE(result.out.empty()) << result.err;
    auto run = runProgram({"/usr/bin/python3", script(), "decode"}, {.input = result.out});
    EXPECT_EQ(run.status, 0) << run.err << result.out;
    return run.json();
}

std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dir) {
        dirent* entry = readdir(dir);
        if (!entry) break;
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    if (dir) closedir(dir);
    return names;
}

TEST(ByteExactNames, TrashAnswersWhatRestoreTakesBack) {
    TempDir dir;
    std::string data = dir / "data", trash = data + "/Trash";
    RunOptions home{.env = {{"HOME", dir.path()}, {"XDG_DATA_HOME", data}}};
    for (const std::string& name : NAMES) {
        std::string path = dir / name;
        writeFile(path, name);
        auto trashed = pythonReplies(runHelper({"trash", path}, home));
        ASSERT_EQ(trashed.size(), 1u) << hex(name);
        const Json& result = field(trashed[0], "results")[0];
        EXPECT_EQ(field(result, "path"), hex(path));
        EXPECT_EQ(field(result, "trashed"), hex(trash + "/files/" + name));

        RunOptions restore = home;
        restore.input = pythonRequest(
            Json::array({{{"from", field(result, "trashed")}, {"to", field(result, "path")}}}));
        auto restored = pythonReplies(runHelper({"restore"}, restore));
        ASSERT_EQ(restored.size(), 1u) << hex(name);
        EXPECT_EQ(field(restored[0], "results")[0], (Json{{hex("from"), field(result, "trashed")},
                                                          {hex("to"), field(result, "path")}}));
        EXPECT_EQ(readFile(path), name) << hex(name);
        EXPECT_FALSE(std::filesystem::exists(trash + "/info/" + name + ".trashinfo"));
    }
}

TEST(ByteExactNames, CopyTakesThemAndKeepsThemInside) {
    TempDir dir;
    std::string top = dir / NAMES[0];
    std::filesystem::create_directories(top + "/" + NAMES[1]);
    for (const std::string& name : NAMES)
        writeFile(top + "/" + NAMES[1] + "/" + name, name);
    std::string to = dir / ("copy of " + NAMES[2]);
    Json items = Json::array({{{"from", hex(top)}, {"to", hex(to)}}});
    auto request = pythonRequest({{"items", items}});
    HelperProcess helper({"copy"});
    helper.write(request);
    RunResult result;
    while (auto line = helper.readLine()) {
        result.out += *line + "\n";
        if (line->find("\"end\"") != std::string::npos) break;
    }
    auto lines = pythonReplies(result);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (Json{{hex("e"), hex("end")}, {hex("done"), 1}}));
    std::set<std::string> expected(std::begin(NAMES), std::end(NAMES));
    EXPECT_EQ(entries(to + "/" + NAMES[1]), expected);
    for (const std::string& name : NAMES)
        EXPECT_EQ(readFile(to + "/" + NAMES[1] + "/" + name), name) << hex(name);
}

TEST(ByteExactNames, BookmarksMadeAndResolvedFollowRenamesToSuchNames) {
    TempDir dir;
    std::vector<std::string> paths;
    for (const std::string& name : NAMES) {
        paths.push_back(dir / name);
        writeFile(paths.back(), name);
    }
    Json hexPaths = Json::array();
    for (const std::string& path : paths)
        hexPaths.push_back(hex(path));
    auto made = pythonReplies(
        runHelper({"bookmark-make"}, {.input = pythonRequest({{"paths", hexPaths}})}));
    ASSERT_EQ(made.size(), 1u);
    Json bookmarks = Json::array();
    for (const std::string& path : paths) {
        const Json& made0 = field(made[0], "bookmarks");
        ASSERT_TRUE(made0.contains(hex(path))) << hex(path);
        bookmarks.push_back(made0[hex(path)]);  // base64, as hex
    }
    // Every item renamed to another such name: resolved through the search of its folder.
    Json expected = Json::array();
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string renamed =
            dir / ("moved " + NAMES[(i + 1) % paths.size()] + " " + std::to_string(i));
        ASSERT_EQ(rename(paths[i].c_str(), renamed.c_str()), 0);
        expected.push_back(hex(renamed));
    }
    for (bool unprivileged : {false, true}) {
        chmod(dir.path().c_str(), 0755);
        auto found = pythonReplies(runHelper(
            {"bookmark-resolve"},
            {.input = pythonRequest({{"bookmarks", bookmarks}}), .unprivileged = unprivileged}));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(field(found[0], "found"), expected) << unprivileged;
    }
}

TEST(ByteExactNames, TagsAreKeptUnderTheExactPath) {
    TempDir dir;
    std::string requests;
    Json hexPaths = Json::array();
    for (size_t i = 0; i < std::size(NAMES); ++i) {
        std::string path = dir / NAMES[i];
        writeFile(path, "x");
        hexPaths.push_back(hex(path));
        Json write = {{"id", static_cast<int>(i)},
                      {"op", hex("write")},
                      {"path", hex(path)},
                      {"tags", {hex("tag " + std::to_string(i))}}};
        requests += pythonRequest(write);
    }
    requests += pythonRequest({{"op", hex("read")}, {"paths", hexPaths}});
    // A tag is text, not a name: one that is not UTF-8 could only be stored changed.
    requests += pythonRequest(
        {{"op", hex("write")}, {"path", hexPaths[0]}, {"tags", {hex("over\xc0\xaflong")}}});
    auto replies = pythonReplies(runHelper({"tags-serve"}, {.input = requests}));
    ASSERT_EQ(replies.size(), std::size(NAMES) + 2);
    for (size_t i = 0; i < std::size(NAMES); ++i)
        EXPECT_EQ(field(replies[i], "ok"), true) << hex(NAMES[i]);
    const Json& tags = field(replies[std::size(NAMES)], "tags");
    for (size_t i = 0; i < std::size(NAMES); ++i) {
        EXPECT_EQ(tags[hex(dir / NAMES[i])], Json::array({hex("tag " + std::to_string(i))}))
            << hex(NAMES[i]);
    }
    EXPECT_EQ(field(replies.back(), "error"), hex("encode"));
}

}  // namespace
}  // namespace tw::test
