// Text that may hold any bytes: names that are not UTF-8 travel through replies and requests
// without loss, in the escapes Python's os.fsdecode and os.fsencode use.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/bytes_text.h"
#include "core/reply.h"
#include "core/request.h"

namespace tw {
namespace {

using namespace std::string_literals;

// Names a Linux folder may hold, most of them not UTF-8.
const std::string NAMES[] = {
    "plain.txt",
    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // valid two, three and four byte sequences
    "bad\xffname.txt",
    "\x80\x81\xfe\xff",
    "cut\xe2\x82",  // a sequence cut short
    "cut\xe2\x82"
    "A",                      // ... followed by ASCII
    "over\xc0\xaf",           // an overlong slash
    "surrogate\xed\xa0\x80",  // an encoded surrogate
    "past\xf4\x90\x80\x80",   // past U+10FFFF
    "\xf5\xf8\xfc",           // bytes that never start a sequence
    "quote\" back\\ tab\t nl\n ctl\x01\x1f del\x7f",
    "nul\0inside"s,
    "\xed\xb3\xbf",  // the UTF-8 form of U+DCFF itself is not UTF-8 either
};

TEST(BytesText, RepliesAndRequestsCarryEveryByte) {
    for (const std::string& name : NAMES) {
        std::string line = replyText(Json{{"path", name}, {name, 1}});
        EXPECT_EQ(line.find('\n'), std::string::npos);
        auto back = parseRequest(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ((*back)["path"].get<std::string>(), name) << line;
        EXPECT_TRUE(back->contains(name)) << line;
    }
}

TEST(BytesText, BadBytesBecomeSurrogateEscapes) {
    EXPECT_EQ(replyText(Json{{"p", "a\xff"}}), R"({"p":"a\udcff"})");
    EXPECT_EQ(replyText(Json{{"p",
                              "\xe2\x82"
                              "A"}}),
              R"({"p":"\udce2\udc82A"})");
    EXPECT_EQ(replyText(Json{{"p", "\xc3\xa9"}}), "{\"p\":\"\xc3\xa9\"}");
}

TEST(BytesText, ValidTextIsWrittenAsTheJsonLibraryWritesIt) {
    std::string every;
    for (int c = 1; c < 0x80; ++c)
        every += static_cast<char>(c);
    const Json values[] = {
        Json{{"every", every}},
        Json{{"n", 1}, {"f", 44100.0}, {"g", 0.1}, {"neg", -3}, {"big", 1e300}},
        Json{{"list", {1, "two", nullptr, true, Json::object(), Json::array()}}},
        Json{{"nested", {{"a", {{"b", "\xe2\x82\xac"}}}}}},
    };
    for (const Json& value : values)
        EXPECT_EQ(replyText(value), value.dump());
}

TEST(BytesText, OnlyLoneEscapedBytesAreLifted) {
    struct Case {
        std::string text;
        std::optional<std::string> value;  // of key "a"; no value: refused
    };
    const Case cases[] = {
        {R"({"a":"x\udcff"})", "x\xff"},
        {R"({"a":"\uDC80\udc81"})", "\x80\x81"},
        {R"({"a":"\ud83d\ude00"})", "\xf0\x9f\x98\x80"},  // a pair stays a pair
        {R"({"a":"\\udc80"})", "\\udc80"},                // an escaped backslash, not an escape
        {R"({"a":"\u0000\udc80\u0000"})", "\0\x80\0"s},
        {R"({"a":"\u0000\u0080"})", "\0\xc2\x80"s},  // NUL then U+0080, nothing lifted
        {R"({"a":"\udc7f"})", std::nullopt},         // not an escaped byte
        {R"({"a":"\ud800"})", std::nullopt},         // a lone high surrogate
        {R"({"a":"\ud800\udc80"})", "\xf0\x90\x82\x80"},
    };
    for (const auto& c : cases) {
        auto value = parseRequest(c.text);
        if (!c.value) {
            EXPECT_FALSE(value) << c.text;
            continue;
        }
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ((*value)["a"].get<std::string>(), *c.value) << c.text;
    }
    auto keys = parseRequest(R"({"k\udcfe":["\udc80",{"\udc81":"v"}]})");
    ASSERT_TRUE(keys);
    EXPECT_EQ((*keys)["k\xfe"][0], "\x80");
    EXPECT_EQ((*keys)["k\xfe"][1]["\x81"], "v");
}

// Python's json and os.fsencode read back exactly the bytes we meant.
TEST(BytesText, PythonReadsTheExactBytes) {
    std::string file = ::testing::TempDir() + "/bytes_text_names.jsonl";
    {
        std::ofstream out(file, std::ios::binary);
        for (const std::string& name : NAMES)
            out << replyText(Json{{"path", name}}) << '\n';
    }
    const char* script =
        "import json, os, sys\n"
        "for line in open(sys.argv[1], encoding='utf-8'):\n"
        "    print(os.fsencode(json.loads(line)['path']).hex())\n";
    std::string output;
    FILE* pipe = popen(("python3 -c \"" + std::string(script) + "\" " + file).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0);
    std::string expected;
    for (const std::string& name : NAMES) {
        for (unsigned char c : name) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", c);
            expected += hex;
        }
        expected += '\n';
    }
    EXPECT_EQ(output, expected);
}

TEST(BytesText, NulBytesAreFound) {
    EXPECT_FALSE(holdsNul("plain"));
    EXPECT_TRUE(holdsNul("a\0b"s));
    EXPECT_FALSE(anyStringHoldsNul(Json{{"a", {"b", {{"c", "d"}}}}}));
    EXPECT_TRUE(anyStringHoldsNul(Json{{"a", {"b", {{"c", "d\0"s}}}}}));
    EXPECT_TRUE(anyStringHoldsNul(Json{{"a\0"s, 1}}));
}

TEST(LineSplitter, JoinsPiecesSplitsBatchesAndDropsOverlongLines) {
    struct Case {
        std::vector<std::string> pieces;
        size_t maxLine;
        std::vector<std::string> lines;  // the last one as finish() gives it, when there is one
    };
    const Case cases[] = {
        {{"ab", "c\nd", "e\n"}, 100, {"abc", "de"}},
        {{"a\nb\nc\n"}, 100, {"a", "b", "c"}},
        {{"a\r\n", "b\r", "\n"}, 100, {"a", "b"}},
        {{"\n\n"}, 100, {"", ""}},
        {{"last"}, 100, {"last"}},
        {{"12345", "6789\n", "ok\n"}, 8, {"", "ok"}},  // overlong: an empty line, then on
        {{"123456789"}, 8, {""}},
        {{"12345678\n"}, 8, {"12345678"}},
    };
    for (const auto& c : cases) {
        LineSplitter splitter(c.maxLine);
        std::vector<std::string> lines;
        for (const std::string& piece : c.pieces) {
            for (auto& line : splitter.feed(piece))
                lines.push_back(line);
        }
        if (auto last = splitter.finish()) lines.push_back(*last);
        EXPECT_EQ(lines, c.lines) << c.pieces[0];
    }
}

TEST(EscapeInvalidBytes, RawBytesReadAsTheirEscapes) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {R"({"id":"plain"})", R"({"id":"plain"})"},
        {"{\"id\":\"a\xff\xc3\xa9\"}", "{\"id\":\"a\\udcff\xc3\xa9\"}"},  // é stays
        {"\xc3", "\\udcc3"},                                              // a sequence cut short
        {"\xed\xa0\x80", "\\udced\\udca0\\udc80"},  // an encoded surrogate is no UTF-8
    };
    for (const Case& c : cases)
        EXPECT_EQ(escapeInvalidBytes(c.text), c.escaped);
    // Read back, the raw bytes and their escapes are the same request.
    auto value = parseRequest(escapeInvalidBytes("{\"id\":\"a\xff\"}"));
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["id"], "a\xff");
}

}  // namespace
}  // namespace tw
