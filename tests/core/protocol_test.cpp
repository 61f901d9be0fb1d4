// The shared protocol pieces: option lookup, error words, request parsing and reply lines.
#include <cerrno>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/options.h"
#include "core/reply.h"
#include "core/request.h"

namespace tw {
namespace {

// The argument after the first match is the value, whatever it looks like: in "--buckets --buckets
// 9" the answer is the second "--buckets", not 9. A name in last place has no value and gives
// nullopt.
TEST(OptionValue, FollowsTheFirstMatchOnly) {
    struct Case {
        Args list;
        const char* name;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{"ocr", "file.png", "--page"}, "--page", std::nullopt},
        {{"waveform", "a", "--buckets", "--buckets", "9"}, "--buckets", "--buckets"},
        {{"waveform", "a"}, "--buckets", std::nullopt},
        {{"waveform", "a", "--buckets", "12"}, "--buckets", "12"},
        {{}, "--x", std::nullopt},
        {{"--x", "1", "--x", "2"}, "--x", "1"},
        {{"ocr", "--Page", "3"}, "--page", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(optionValue(c.list, c.name), c.expected) << c.name;
    }
}

TEST(ErrnoText, CodeWordsAndSystemText) {
    EXPECT_EQ(errnoText(EPERM), "denied");
    EXPECT_EQ(errnoText(EACCES), "denied");
    EXPECT_EQ(errnoText(ENOENT), "missing");
    EXPECT_EQ(errnoText(EROFS), "read-only");
    EXPECT_EQ(errnoText(ENOTSUP), "unsupported");
    // Any other code: the system's own words for it, as a person reads them.
    EXPECT_EQ(errnoText(ENOSPC), "No space left on device");
    // This wording comes from the C library, so the expectation holds for glibc's untranslated
    // messages.
    EXPECT_EQ(errnoText(EXDEV), "Invalid cross-device link");
    EXPECT_EQ(errnoText(99999), "Unknown error 99999");
}

TEST(ParseRequest, AcceptsOnlyObjectsAndArrays) {
    // Well-formed scalars such as 42 and null are refused along with broken text, as are two
    // documents in one input and a string holding a byte that is not UTF-8.
    const char* refused[] = {
        "",     "   \n\t", "\"text\"",        "42", "true", "null", "{", "{\"a\":}",
        "[1,]", "{} {}",   "{\"a\":\"\xff\"}"};
    for (const char* text : refused)
        EXPECT_FALSE(parseRequest(text)) << text;
    const char* accepted[] = {"{}", "[]", " {\"a\": [1, 2, {\"b\": null}]} \n", "[\"x\"]"};
    for (const char* text : accepted)
        EXPECT_TRUE(parseRequest(text)) << text;
}

TEST(ParseRequest, NumbersOfAnySize) {
    auto value =
        parseRequest(R"({"big": 1e400, "neg": -1e999, "int": 123456789012345678901234567890,
                                  "s": "1e400"})");
    ASSERT_TRUE(value);
    // 1e400 lies beyond the largest double, about 1.8e308. It is held to that maximum instead of
    // failing the whole request.
    EXPECT_EQ((*value)["big"].get<double>(), std::numeric_limits<double>::max());
    EXPECT_EQ((*value)["neg"].get<double>(), -std::numeric_limits<double>::max());
    EXPECT_GT((*value)["int"].get<double>(), 1e29);
    EXPECT_EQ((*value)["s"], "1e400");  // strings are never rewritten
    // The field is narrowed a second time here: a double that large does not fit int64_t, and a
    // plain cast would be undefined behaviour, so the reader has to saturate.
    EXPECT_EQ(intField(*value, "big"), std::numeric_limits<int64_t>::max());
}

TEST(ParseRequest, DeepNestingIsRefusedNotFatal) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    EXPECT_FALSE(parseRequest(deep));
    // Exactly REQUEST_MAX_DEPTH levels must still pass, which makes the limit inclusive.
    std::string fine(REQUEST_MAX_DEPTH, '[');
    fine += std::string(REQUEST_MAX_DEPTH, ']');
    EXPECT_TRUE(parseRequest(fine));
    // Brackets inside strings do not count.
    EXPECT_TRUE(parseRequest("{\"a\":\"" + std::string(10000, '[') + "\"}"));
}

TEST(LenientFields, StringArraysHoldOnlyStrings) {
    Json request = {
        {"good", {"a", "b"}}, {"mixed", {"a", 1}}, {"empty", Json::array()}, {"s", "a"}};
    EXPECT_EQ(stringArray(member(request, "good")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(stringArray(member(request, "empty")), std::vector<std::string>{});
    // One element of the wrong type voids the whole array; the strings beside it are not salvaged.
    // An empty array stays a value, distinct from an absent one.
    EXPECT_EQ(stringArray(member(request, "mixed")), std::nullopt);
    EXPECT_EQ(stringArray(member(request, "s")), std::nullopt);
    EXPECT_EQ(stringArray(member(request, "absent")), std::nullopt);
}

TEST(LenientFields, WrongTypesCountAsAbsent) {
    Json request = {{"s", "x"}, {"b", true}, {"i", 7}, {"f", 7.9}, {"n", -3.5}, {"str", "10"}};
    EXPECT_EQ(stringField(request, "s"), "x");
    EXPECT_EQ(stringField(request, "b"), std::nullopt);
    EXPECT_EQ(boolField(request, "b"), true);
    EXPECT_EQ(boolField(request, "i"), std::nullopt);
    EXPECT_EQ(intField(request, "i"), 7);
    EXPECT_EQ(intField(request, "f"), 7);
    // Fractions are cut toward zero, so -3.5 gives -3 where rounding down would give -4.
    EXPECT_EQ(intField(request, "n"), -3);
    EXPECT_EQ(intField(request, "str"), std::nullopt);
    // parseRequest also accepts arrays, so looking up a name in one has to count as absent.
    EXPECT_EQ(intField(Json::array(), "i"), std::nullopt);
}

TEST(ReplyText, CompactOneLineAlways) {
    Json reply = {{"n", 1}, {"text", "line one\nline two\r"}, {"list", {1, 2}}};
    EXPECT_EQ(replyText(reply), R"({"list":[1,2],"n":1,"text":"line one\nline two\r"})");
    // A file name that is not UTF-8 still gives a usable line, and the exact name.
    Json bad = {{"path", std::string("/tmp/\xff\xfe")}};
    EXPECT_EQ(replyText(bad), R"({"path":"/tmp/\udcff\udcfe"})");
}

}  // namespace
}  // namespace tw
