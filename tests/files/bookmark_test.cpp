// Bookmarks: the format and its base64 text, and resolving moved, replaced and missing items as
// root (by file handle) and as an ordinary user (by the bounded search).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "files/mount_guard.h"
#include "platform/bookmark/bookmark.h"
#include "support/helper_process.h"

namespace tw {
namespace {

using platform::base64Decode;
using platform::base64Encode;
using test::Json;
using test::runHelper;
using test::runProgram;
using test::TempDir;
using test::writeFile;

TEST(Base64, StandardPaddedAndStrict) {
    // Checked in both directions. The last pair has a NUL, kept by the explicit length, and
    // reaches both special characters: 00 FF FE splits into the six-bit values 0, 15, 63 and 62,
    // which are "A", "P", "/" and "+".
    const std::pair<std::string, std::string> pairs[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {std::string("\0\xFF\xFE", 3), "AP/+"},
    };
    for (const auto& [bytes, text] : pairs) {
        EXPECT_EQ(base64Encode(bytes), text);
        EXPECT_EQ(base64Decode(text), bytes);
    }
    // Besides wrong padding, breaks, text after padding and the URL alphabet, this covers leftover
    // bits that are not zero. "Zg==" is "f" because "g" is 100000 and its low four bits are unused
    // zeros; "h" is 100001, so "Zh==" would be a second spelling of the same byte. "Zm9=" fails
    // likewise in its last two bits.
    const char* refused[] = {"Zg",       "Zg=",  "Zm9v\n", "Zm\n9v", "Zm9v Zm9v", "Z===",
                             "Zg==Zg==", "Zm9-", "Zm9_",   "=Zm9",   "Zh==",      "Zm9="};
    for (const char* text : refused)
        EXPECT_FALSE(base64Decode(text)) << text;
}

TEST(BookmarkFormat, RefusesDamagedBytes) {
    TempDir dir;
    writeFile(dir / "f", "x");
    auto bytes = platform::bookmarkData(dir / "f");
    ASSERT_TRUE(bytes);
    auto record = platform::parseBookmark(*bytes);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, dir / "f");
    EXPECT_EQ(platform::encodeBookmark(*record), *bytes);
    // Goes through each proper prefix, from the empty string to one byte short, so no cut can pass
    // for a shorter record.
    for (size_t cut = 0; cut < bytes->size(); ++cut) {
        EXPECT_FALSE(platform::parseBookmark(bytes->substr(0, cut))) << cut;
    }
    // One flipped bit at each position in turn shows that no byte of the record escapes the check.
    for (size_t at = 0; at < bytes->size(); ++at) {
        std::string flipped = *bytes;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x20);
        EXPECT_FALSE(platform::parseBookmark(flipped)) << at;
    }
    // A path, a volume or a mount point with a NUL byte in it is refused, checksum or not.
    for (int field = 0; field < 3; ++field) {
        // The record is encoded again after the change, so its checksum fits the bad text and the
        // refusal has to come from looking at the field itself.
        platform::BookmarkRecord odd = *record;
        std::string& text = field == 0 ? odd.path : field == 1 ? odd.volume : odd.mountPoint;
        text += std::string("\0/etc", 5);
        EXPECT_FALSE(platform::parseBookmark(platform::encodeBookmark(odd))) << field;
    }
    std::string noise;
    // Fixed noise, the same on each run: 11, 48, 85 and so on, cut to one byte.
    for (int i = 0; i < 300; ++i)
        noise += static_cast<char>(i * 37 + 11);
    EXPECT_FALSE(platform::parseBookmark(noise));
}

// Runs a bookmark command, optionally as the unprivileged user.
Json bookmarkCommand(const std::string& command, const Json& request, bool unprivileged = false) {
    auto result = runHelper({command}, {.input = request.dump(), .unprivileged = unprivileged});
    auto lines = result.json();
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return nothing. On
    // a failure the caller gets a null Json.
    EXPECT_EQ(lines.size(), 1u) << result.out << result.err;
    return lines.empty() ? Json() : lines[0];
}

std::string make(const std::string& path) {
    Json reply = bookmarkCommand("bookmark-make", {{"paths", {path}}});
    EXPECT_TRUE(reply["bookmarks"].contains(path)) << reply;
    return reply["bookmarks"].value(path, "");
}

// "?" stands for a reply without exactly one entry, which keeps a broken reply apart from "", the
// answer for an item that was not found.
std::string resolve(const std::string& bookmark, bool unprivileged = false) {
    Json reply = bookmarkCommand("bookmark-resolve", {{"bookmarks", {bookmark}}}, unprivileged);
    return reply["found"].size() == 1 ? reply["found"][0].get<std::string>() : "?";
}

// A tree the unprivileged user can read: documents/ holding a file, and a sibling folder.
struct Tree {
    // Has to stay above `file`, whose initial value is built from it.
    TempDir dir;
    std::string file = dir / "documents/report.txt";
    Tree() {
        // Opens the folder for the unprivileged user, who could not reach the tree in it
        // otherwise.
        chmod(dir.path().c_str(), 0755);
        std::filesystem::create_directories(dir / "documents");
        std::filesystem::create_directories(dir / "archive/2024");
        writeFile(file, "report");
        chmod(file.c_str(), 0644);
    }
};

TEST(Bookmarks, MalformedRequestsGetEmptyReplies) {
    const std::string requests[] = {"", "[]", "{}", R"({"paths": "x"})", R"({"paths": ["a", 1]})",
                                    R"({"bookmarks": {"a": 1}})", "{", "\"x\"",
                                    // No path holds a NUL byte: cut there, it would name "/etc".
                                    R"({"paths": ["/etc\u0000/x"]})"};
    for (const auto& request : requests) {
        EXPECT_EQ(runHelper({"bookmark-make"}, {.input = request}).out, "{\"bookmarks\":{}}\n");
        EXPECT_EQ(runHelper({"bookmark-resolve"}, {.input = request}).out, "{\"found\":[]}\n");
    }
    // The list itself is well formed here, so only the entry fails: one empty string, not an empty
    // list.
    EXPECT_EQ(runHelper({"bookmark-resolve"}, {.input = R"({"bookmarks": ["Zm9v\u0000"]})"}).out,
              "{\"found\":[\"\"]}\n");
}

TEST(Bookmarks, MakeSkipsWhatDoesNotExistAndKeepsPositionsOnResolve) {
    Tree tree;
    Json made = bookmarkCommand(
        "bookmark-make",
        {{"paths", {tree.file, tree.dir / "missing", tree.file, tree.dir / "documents"}}});
    // Four paths give two entries: the missing one is skipped, and the repeated file falls
    // together because the reply is an object keyed by path.
    ASSERT_EQ(made["bookmarks"].size(), 2u) << made;
    std::string good = made["bookmarks"][tree.file];
    std::string folder = made["bookmarks"][tree.dir / "documents"];
    // Would be a good bookmark but for the line break after its eighth character.
    std::string withBreak = good.substr(0, 8) + "\n" + good.substr(8);
    auto bytes = *base64Decode(good);
    // Half of the record, encoded again: the base64 is correct and only the record in it is
    // damaged.
    std::string truncated = base64Encode(bytes.substr(0, bytes.size() / 2));
    Json reply =
        bookmarkCommand("bookmark-resolve", {{"bookmarks",
                                              {good, "not base64!", withBreak, truncated,
                                               base64Encode("random bytes here"), "", folder}}});
    // Each of the seven entries keeps its place, with "" for the five that fail, so a caller can
    // match answers to requests by index.
    EXPECT_EQ(reply["found"], Json({tree.file, "", "", "", "", "", tree.dir / "documents"}));
}

TEST(Bookmarks, FollowMovesAsRootAndAsAnotherUser) {
    for (bool unprivileged : {false, true}) {
        Tree tree;
        // Made as root in both rounds; only the resolving changes user. The same bookmark then
        // serves for the later moves, without being made anew.
        std::string bookmark = make(tree.file);
        EXPECT_EQ(resolve(bookmark, unprivileged), tree.file);

        std::string renamed = tree.dir / "documents/final report.txt";
        ASSERT_EQ(rename(tree.file.c_str(), renamed.c_str()), 0);
        EXPECT_EQ(resolve(bookmark, unprivileged), renamed) << unprivileged;

        std::string moved = tree.dir / "archive/2024/report.txt";
        ASSERT_EQ(rename(renamed.c_str(), moved.c_str()), 0);
        EXPECT_EQ(resolve(bookmark, unprivileged), moved) << unprivileged;

        // The folder moved with the item in it.
        std::string folderBookmark = make(tree.dir / "archive/2024");
        // Renames the parent of the bookmarked folder, so neither the file nor "2024" changes its
        // own name or its own folder.
        ASSERT_EQ(rename((tree.dir / "archive").c_str(), (tree.dir / "old").c_str()), 0);
        EXPECT_EQ(resolve(bookmark, unprivileged), tree.dir / "old/2024/report.txt");
        EXPECT_EQ(resolve(folderBookmark, unprivileged), tree.dir / "old/2024");
    }
}

TEST(Bookmarks, ReplacedItemResolvesToItsPathAndDeletedToNothing) {
    for (bool unprivileged : {false, true}) {
        Tree tree;
        std::string bookmark = make(tree.file);
        // A save that writes a new file and renames it over the old one.
        writeFile(tree.dir / "documents/.report.tmp", "new");
        // The path now holds another inode than the bookmarked one, and the bookmark is still
        // expected to give that path.
        ASSERT_EQ(rename((tree.dir / "documents/.report.tmp").c_str(), tree.file.c_str()), 0);
        EXPECT_EQ(resolve(bookmark, unprivileged), tree.file);
        ASSERT_EQ(unlink(tree.file.c_str()), 0);
        EXPECT_EQ(resolve(bookmark, unprivileged), "");
    }
}

TEST(Bookmarks, HandleBytesTellAnItemFromOneThatReusedItsInode) {
    for (bool unprivileged : {false, true}) {
        Tree tree;
        auto record = platform::parseBookmark(*base64Decode(make(tree.file)));
        ASSERT_TRUE(record);
        ASSERT_FALSE(record->item.bytes.empty()) << "this file system gives no handles";
        // As if the bookmarked item were gone and the file now in its folder had got its inode
        // number again: same inode, another generation in the handle.
        record->path = tree.dir / "documents/gone.txt";
        // The changed path keeps the item from being found by name, while the stored inode number
        // still fits report.txt in the same folder. Only the altered last byte of the handle tells
        // them apart, so an answer other than "" means that the inode alone was believed.
        record->item.bytes.back() = static_cast<char>(record->item.bytes.back() ^ 0x5A);
        EXPECT_EQ(resolve(base64Encode(platform::encodeBookmark(*record)), unprivileged), "")
            << unprivileged;
    }
}

TEST(Bookmarks, ManyGoneItemsShareOneSearch) {
    // Unprivileged, every gone item needs the search: they share one walk of the volume, and a
    // moved item among them is still found.
    Tree tree;
    std::filesystem::create_directories(tree.dir / "documents/gone");
    chmod((tree.dir / "documents/gone").c_str(), 0755);
    std::vector<std::string> paths;
    for (int i = 0; i < 200; ++i) {
        paths.push_back(tree.dir / ("documents/gone/item " + std::to_string(i)));
        writeFile(paths.back(), "x");
    }
    // Puts the item that will move in the middle, at index 100 of 201, so the search must neither
    // stop at the first gone items nor shift the answers.
    paths.insert(paths.begin() + 100, tree.file);
    Json made = bookmarkCommand("bookmark-make", {{"paths", paths}});
    Json bookmarks = Json::array();
    // Rebuilt in the order of `paths`, because the reply is keyed by path and the expected list
    // below goes by position.
    for (const std::string& path : paths)
        bookmarks.push_back(made["bookmarks"].value(path, ""));
    std::filesystem::remove_all(tree.dir / "documents/gone");
    std::string moved = tree.dir / "archive/2024/report.txt";
    ASSERT_EQ(rename(tree.file.c_str(), moved.c_str()), 0);
    Json reply = bookmarkCommand("bookmark-resolve", {{"bookmarks", bookmarks}}, true);
    Json expected = Json::array();
    for (size_t i = 0; i < paths.size(); ++i)
        expected.push_back(i == 100 ? moved : "");
    EXPECT_EQ(reply["found"], expected);
}

TEST(Bookmarks, ForeignVolumeResolvesToNothing) {
    Tree tree;
    auto record = platform::parseBookmark(*base64Decode(make(tree.file)));
    ASSERT_TRUE(record);
    // The file still exists at its recorded path. With the volume and device changed, an empty
    // answer shows that a path which happens to exist is not enough.
    record->volume = "uuid:00000000-0000-0000-0000-000000000000";
    record->device = 12345;
    EXPECT_EQ(resolve(base64Encode(platform::encodeBookmark(*record))), "");
}

TEST(Bookmarks, UnmountedVolumeResolvesToNothing) {
    TempDir dir;
    test::TmpfsMount volume(dir / "volume");
    if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    writeFile(dir / "volume/file", "x");
    std::string bookmark = make(dir / "volume/file");
    // A control: the bookmark works while the volume is mounted, so the empty answer later comes
    // from the unmount.
    EXPECT_EQ(resolve(bookmark), dir / "volume/file");
    volume.unmount();
    // The mount point folder is still there, but the volume is not: nothing is mounted for it.
    EXPECT_EQ(resolve(bookmark), "");
}

}  // namespace
}  // namespace tw
