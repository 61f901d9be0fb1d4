// The tag service: the attribute formats on real files, and the request loop end to end.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files/tags.h"
#include "platform/plist/plist.h"
#include "platform/xattr/xattr.h"
#include "support/helper_process.h"

namespace tw {
namespace {

using test::readFile;
using test::runHelper;
using test::runProgram;
using test::TempDir;
using test::writeFile;

// These tests check how tags and the colour label are kept in a file's extended attributes. The
// TagAttributes tests call writeTags, rawTags and readXattr on fresh temporary files, and setRaw
// plants bytes that writeTags would not produce. The TagsServe tests feed JSON lines to one helper
// process through serve and compare its replies. Requests of one run act on the same files in
// order, so a later reply can depend on an earlier write.
std::string finderInfo(unsigned char byte9, unsigned char fill = 0) {
    std::string info(FINDER_INFO_SIZE, static_cast<char>(fill));
    info[LABEL_BYTE] = static_cast<char>(byte9);
    return info;
}

// Stores the bytes as they are, malformed ones included. ASSERT_EQ returns from this function
// only, so after a failure here the calling test still runs on.
void setRaw(const std::string& path, const char* name, const std::string& value) {
    ASSERT_EQ(platform::setxattr(path.c_str(), name, value.data(), value.size(), 0,
                                 platform::XATTR_NOFOLLOW),
              0);
}

// Each reply line of a tags-serve run fed with `lines`.
std::vector<test::Json> serve(const std::vector<std::string>& lines) {
    // All lines go to a single process, which must exit with status 0 once its input ends. Replies
    // come back in request order, and callers index them by position.
    std::string input;
    for (const auto& line : lines)
        input += line + "\n";
    auto result = runHelper({"tags-serve"}, {.input = input});
    EXPECT_EQ(result.status, 0);
    return result.json();
}

TEST(TagAttributes, LinuxNamesAreInTheUserNamespace) {
    TempDir dir;
    std::string file = dir / "f";
    writeFile(file, "x");
    // An empty result means success; on failure writeTags returns a word such as "denied".
    ASSERT_FALSE(writeTags(file, {"Work"}, 2));
    char value[64];
    // Asks the system directly for the full names. The call returns the value's size, or -1 when
    // the attribute is absent or larger than the 64-byte buffer, so 32 proves the exact length.
    EXPECT_GT(lgetxattr(file.c_str(), "user.com.apple.metadata:_kMDItemUserTags", value, 64), 0);
    EXPECT_EQ(lgetxattr(file.c_str(), "user.com.apple.FinderInfo", value, 64), 32);
}

TEST(TagAttributes, LabelKeepsOtherBitsAndClamps) {
    // The label sits in bits 1 to 3 of its byte and is clamped to 0 to 7. Label 9 becomes 7,
    // stored as 7 << 1 = 14. With 0xF1 | (2 << 1) = 0xF5 before, label 5 gives 0xF1 | 0x0A = 0xFB.
    // When all 32 bytes end up zero, the attribute is removed instead of stored.
    struct Case {
        std::optional<std::string> before;
        int64_t label;
        std::optional<std::string> after;  // no value: no Finder information afterwards
    };
    const Case cases[] = {
        {std::nullopt, 0, std::nullopt},
        {std::nullopt, 9, finderInfo(7 << 1)},
        {std::nullopt, -2, std::nullopt},
        {finderInfo(3 << 1), 0, std::nullopt},                           // only the label: removed
        {finderInfo(0xF1 | (2 << 1)), 5, finderInfo(0xF1 | (5 << 1))},   // bits 0, 4-7 kept
        {finderInfo(0xA0 | (2 << 1), 0xAA), 0, finderInfo(0xA0, 0xAA)},  // other bytes kept
        {std::string(31, '\x01'), 4, std::string(31, '\x01')},  // wrong length: never changed
        {std::string(33, '\0'), 4, std::string(33, '\0')},
    };
    TempDir dir;
    int index = 0;
    for (const auto& c : cases) {
        std::string file = dir / std::to_string(index++);
        writeFile(file, "x");
        if (c.before) setRaw(file, FINDER_INFO_XATTR, *c.before);
        EXPECT_FALSE(writeTags(file, {}, c.label));
        // An absent attribute reads as no value, which is how nullopt in the table matches. The
        // index was already raised for the file name, hence the minus one.
        EXPECT_EQ(readXattr(file, FINDER_INFO_XATTR), c.after) << "case " << index - 1;
    }
}

TEST(TagAttributes, BinaryListReadByPlistutilAndXmlFromPlistutilRead) {
    TempDir dir;
    std::string file = dir / "f";
    writeFile(file, "x");
    // Covers plain ASCII, multi-byte UTF-8, a line feed inside a tag and an empty tag, which must
    // survive as a tag of its own.
    std::vector<std::string> tags = {"Red", "h\xC3\xA9llo", "line\nfeed", ""};
    ASSERT_FALSE(writeTags(file, tags, 0));
    std::string bytes = *readXattr(file, TAGS_XATTR);
    EXPECT_EQ(bytes.substr(0, 8), "bplist00");
    writeFile(dir / "tags.bin", bytes);
    auto xml = runProgram(
        {"/usr/bin/plistutil", "-i", dir / "tags.bin", "-o", dir / "tags.xml", "-f", "xml"});
    ASSERT_EQ(xml.status, 0) << xml.err;
    std::string text = readFile(dir / "tags.xml");
    EXPECT_NE(text.find("<string>Red</string>"), std::string::npos) << text;
    EXPECT_NE(text.find("h\xC3\xA9llo"), std::string::npos) << text;

    // The opposite direction: the XML form written by plistutil goes in as the attribute, and the
    // same four tags must come out in the same order.
    std::string other = dir / "g";
    writeFile(other, "y");
    setRaw(other, TAGS_XATTR, text);
    EXPECT_EQ(rawTags(other), tags);
}

TEST(TagAttributes, UnparsableOrEmptyListsMeanNoTags) {
    TempDir dir;
    // In turn: plain text, a valid but empty list, an array with no strings, a dictionary instead
    // of an array, and a binary header with nothing usable after it. The last needs its explicit
    // length, 8 + 3 = 11, because a C string would end at the first NUL.
    const std::string values[] = {
        "not a plist",
        *platform::encodeStringArray({}),
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>3</integer></array></plist>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>",
        std::string("bplist00\0\0\0", 11),
    };
    int index = 0;
    for (const auto& value : values) {
        std::string file = dir / std::to_string(index++);
        writeFile(file, "x");
        setRaw(file, TAGS_XATTR, value);
        EXPECT_FALSE(rawTags(file)) << index;
    }
}

TEST(TagAttributes, SymbolicLinkAnswersForItself) {
    TempDir dir;
    std::string target = dir / "target", link = dir / "link";
    writeFile(target, "x");
    // The link's target is relative, so it resolves inside the temporary folder.
    ASSERT_EQ(symlink("target", link.c_str()), 0);
    ASSERT_FALSE(writeTags(target, {"Blue"}, 4));
    EXPECT_FALSE(rawTags(link));
    // Linux keeps no user attributes on links: the link's own refusal, never the target's tags.
    EXPECT_EQ(writeTags(link, {"Green"}, 2), "denied");
    EXPECT_EQ(rawTags(target), std::vector<std::string>{"Blue"});
    EXPECT_EQ(readXattr(target, FINDER_INFO_XATTR), finderInfo(4 << 1));
}

TEST(TagsServe, RepliesOncePerObjectLineEchoingTheId) {
    TempDir dir;
    std::string file = dir / "f";
    writeFile(file, "x");
    // Eleven lines go in and eight replies come out: the first three are not JSON objects and get
    // none, so replies[0] answers id 1.
    auto replies = serve({
        "not json",
        "[1, 2]",
        "\"text\"",
        R"({"id": 1, "op": "write", "path": ")" + file + R"(", "tags": ["A", "B"], "label": "6"})",
        R"({"op": "read", "paths": [")" + file + R"(", ")" + file + R"(", "/nonexistent"]})",
        R"({"id": {"deep": [1]}, "op": "labels"})",
        R"({"id": "s", "op": 7})",
        R"({"id": 2.5})",
        R"({"id": 3, "op": "Read"})",
        R"({"id": 4, "op": "read", "paths": [")" + file + R"(", 3]})",
        R"({"id": 5, "op": "read", "paths": "x"})",
    });
    ASSERT_EQ(replies.size(), 8u);
    EXPECT_EQ(replies[0], test::Json::parse(R"({"id": 1, "ok": true})"));
    EXPECT_EQ(readXattr(file, FINDER_INFO_XATTR), std::nullopt);  // "6" is not a number: label 0
    EXPECT_EQ(replies[1]["id"], nullptr);
    // The path asked for twice appears under one key, and the path that doesn't exist is left out
    // without an error.
    EXPECT_EQ(replies[1]["tags"], test::Json({{file, {"A", "B"}}}));
    EXPECT_EQ(replies[2]["id"], test::Json::parse(R"({"deep": [1]})"));
    EXPECT_EQ(
        replies[2]["labels"],
        test::Json::parse(R"(["None","Gray","Green","Purple","Blue","Yellow","Red","Orange"])"));
    EXPECT_EQ(replies[3], test::Json::parse(R"({"id": "s", "error": "unknown-op"})"));
    EXPECT_EQ(replies[4], test::Json::parse(R"({"id": 2.5, "error": "unknown-op"})"));
    EXPECT_EQ(replies[5], test::Json::parse(R"({"id": 3, "error": "unknown-op"})"));
    // The file carries tags A and B by now, yet one entry that isn't a string empties the whole
    // answer instead of being skipped.
    EXPECT_EQ(replies[6], test::Json::parse(R"({"id": 4, "tags": {}})"));
    EXPECT_EQ(replies[7], test::Json::parse(R"({"id": 5, "tags": {}})"));
}

TEST(TagsServe, WriteFailuresCarryTheirWord) {
    TempDir dir;
    std::string file = dir / "f", other = dir / "g";
    writeFile(file, "x");
    writeFile(other, "y");
    // Builds one JSON array of 2000 names, from "tag number 0" to "tag number 1999", together
    // 28,890 bytes of text.
    std::string many = "[";
    for (int i = 0; i < 2000; ++i)
        many += std::string(i ? "," : "") + "\"tag number " + std::to_string(i) + "\"";
    many += "]";
    auto replies = serve({
        R"({"id": 1, "op": "write", "path": ")" + dir / "missing" + R"(", "tags": ["A"]})",
        R"({"id": 2, "op": "write", "path": ")" + file + R"(", "tags": ["A", 1]})",
        R"({"id": 3, "op": "write", "tags": ["A"]})",
        R"({"id": 4, "op": "write", "path": ")" + file + R"("})",
        R"({"id": 5, "op": "write", "path": ")" + file + R"(", "tags": )" + many + "}",
        R"({"id": 6, "op": "write", "path": ")" + file + R"(", "tags": []})",
        // No path holds a NUL byte: cut there, this would tag the file itself.
        R"({"id": 7, "op": "write", "path": ")" + other + R"(\u0000x", "tags": ["A"]})",
        R"({"id": 8, "op": "write", "path": ")" + other + R"(", "tags": ["B"]})",
        R"({"id": 9, "op": "read", "paths": [")" + other + R"(\u0000x"]})",
    });
    ASSERT_EQ(replies.size(), 9u);
    EXPECT_EQ(replies[6]["error"], "bad-request");
    // Request 8 has tagged this file by now, so a path cut at the NUL would have returned B here.
    EXPECT_EQ(replies[8], test::Json::parse(R"({"id": 9, "tags": {}})"));
    EXPECT_EQ(rawTags(other), std::vector<std::string>{"B"});
    EXPECT_EQ(replies[0]["error"], "missing");
    EXPECT_EQ(replies[1]["error"], "bad-request");
    EXPECT_EQ(replies[2]["error"], "bad-request");
    EXPECT_EQ(replies[3]["error"], "bad-request");
    // Too large for the file system's attribute space: its own message, nothing written.
    EXPECT_EQ(replies[4]["ok"], false);
    // The wording of this message is left open; only its type is checked.
    EXPECT_TRUE(replies[4]["error"].is_string());
    EXPECT_FALSE(rawTags(file));
    EXPECT_EQ(replies[5], test::Json::parse(R"({"id": 6, "ok": true})"));
}

TEST(TagsServe, EndsWithItsInput) {
    auto result = runHelper({"tags-serve"}, {.input = ""});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace tw
