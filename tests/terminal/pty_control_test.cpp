// Option pairs, control lines and the choice of shell, without a terminal.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/helper_process.h"
#include "terminal/pty.h"

namespace tw {
namespace {

using test::TempDir;
using test::writeFile;

// The arguments and what must be read from them; a `cwd` of nullopt means that no pair named --cwd
// was found.
struct OptionCase {
    Args input;
    std::optional<std::string> cwd;
    int cols;
    int rows;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case shows its arguments
// instead of the struct's bytes.
void PrintTo(const OptionCase& c, std::ostream* out) {
    *out << testing::PrintToString(c.input);
}

class PtyOptionsTest : public testing::TestWithParam<OptionCase> {};

TEST_P(PtyOptionsTest, ReadsPairsWithDefaultsAndClamping) {
    const OptionCase& c = GetParam();
    PtyOptions options = parsePtyOptions(c.input);
    EXPECT_EQ(options.cwd, c.cwd);
    EXPECT_EQ(options.cols, c.cols);
    EXPECT_EQ(options.rows, c.rows);
}

// Whole numbers are pulled into range, cols to 2..1000 and rows to 1..1000, even when too long for
// an int: 5000 columns become 1000 and 0 rows become 1. Text that is not wholly a decimal number,
// such as "30 ", "9.5" or a lone sign, leaves the default of 80 or 24, while "+90" and "007" read
// as 90 and 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, PtyOptionsTest,
    testing::Values(OptionCase{{}, std::nullopt, 80, 24},
                    OptionCase{{"--cwd", "/tmp", "--cols", "120", "--rows", "40"}, "/tmp", 120, 40},
                    OptionCase{{"--cols", "5000", "--rows", "0"}, std::nullopt, 1000, 1},
                    OptionCase{{"--cols", "1", "--rows", "x"}, std::nullopt, 2, 24},
                    OptionCase{{"--cols", "", "--rows", ""}, std::nullopt, 80, 24},
                    OptionCase{{"--cols", "-5", "--rows", "-1"}, std::nullopt, 2, 1},
                    OptionCase{{"--cols", "99999999999999999999999", "--rows", "1001"},
                               std::nullopt,
                               1000,
                               1000},
                    OptionCase{{"--cols", "-99999999999999999999999"}, std::nullopt, 2, 24},
                    OptionCase{{"--cols", "+90", "--rows", "007"}, std::nullopt, 90, 7},
                    OptionCase{{"--cols", " 90", "--rows", "30 "}, std::nullopt, 80, 24},
                    OptionCase{{"--cols", "9.5", "--rows", "0x10"}, std::nullopt, 80, 24},
                    OptionCase{{"--cols", "-", "--rows", "+"}, std::nullopt, 80, 24},
                    // A later pair wins; unknown names and a trailing name are ignored.
                    OptionCase{{"--cols", "100", "--cols", "110", "--shell", "/bin/sh", "--rows"},
                               std::nullopt,
                               110,
                               24},
                    // Pairs are positional: a value that looks like a name is still a value.
                    OptionCase{{"--cwd", "--cols", "90", "--rows"}, "--cols", 80, 24},
                    OptionCase{{"x", "--cwd", "/a", "--cols"}, std::nullopt, 80, 24},
                    OptionCase{{"--cwd", "relative"}, "relative", 80, 24}));

TEST(ControlLineTest, ReadsResizeQueryAndId) {
    auto request =
        parseControlLine(R"({"resize":{"cols":100,"rows":40},"query":"info","id":[1,"a"]})");
    ASSERT_TRUE(request);
    ASSERT_TRUE(request->resize);
    EXPECT_EQ(request->resize->cols, 100);
    EXPECT_EQ(request->resize->rows, 40);
    EXPECT_EQ(request->query, "info");
    // Compared as a JSON value, so an array id must keep its order and the types of its elements.
    EXPECT_EQ(request->id, nlohmann::json::parse(R"([1,"a"])"));
}

// The optional tells whether the key was there, and the JSON value inside it what the key held:
// `"id":null` gives a filled optional with a null in it, a missing key an empty optional.
TEST(ControlLineTest, KeepsANullIdAndNoIdApart) {
    auto withNull = parseControlLine(R"({"query":"x","id":null})");
    ASSERT_TRUE(withNull && withNull->id);
    EXPECT_TRUE(withNull->id->is_null());
    auto without = parseControlLine(R"({"query":"x"})");
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->id);
}

TEST(ControlLineTest, AnIdMayHoldAnyBytes) {
    for (const char* line :
         {"{\"query\":\"x\",\"id\":\"a\xff\"}", R"({"query":"x","id":"a\udcff"})"}) {
        auto request = parseControlLine(line);
        ASSERT_TRUE(request && request->id) << line;
        EXPECT_EQ(*request->id, "a\xff") << line;
    }
}

// The whole line must be one object, so cut-off JSON is refused, and so are two objects in a row
// although the first is complete.
TEST(ControlLineTest, RefusesLinesThatAreNotObjects) {
    for (const char* line : {"", " ", "nope", "[1,2]", "42", "\"query\"", "{\"query\":", "null",
                             "{\"a\":1}{\"b\":2}"}) {
        EXPECT_FALSE(parseControlLine(line)) << line;
    }
}

// A `size` of nullopt stands for a line that is accepted as a request but gives no resize.
struct ResizeCase {
    const char* line;
    std::optional<std::pair<int, int>> size;  // cols, rows
};

void PrintTo(const ResizeCase& c, std::ostream* out) {
    *out << c.line;
}

class ResizeTest : public testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeTest, AcceptsOnlyNumbersInRange) {
    auto request = parseControlLine(GetParam().line);
    ASSERT_TRUE(request);
    auto expected = GetParam().size;
    // Presence is compared first, and a mismatch leaves the test here, so neither optional is read
    // below while empty.
    ASSERT_EQ(request->resize.has_value(), expected.has_value());
    if (!expected) return;
    EXPECT_EQ(request->resize->cols, expected->first);
    EXPECT_EQ(request->resize->rows, expected->second);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeTest,
    testing::Values(ResizeCase{R"({"resize":{"cols":2,"rows":1}})", std::pair{2, 1}},
                    ResizeCase{R"({"resize":{"cols":1000,"rows":1000}})", std::pair{1000, 1000}},
                    ResizeCase{R"({"resize":{"cols":100.9,"rows":30.2}})", std::pair{100, 30}},
                    ResizeCase{R"({"resize":{"cols":1,"rows":24}})", std::nullopt},
                    ResizeCase{R"({"resize":{"cols":80,"rows":0}})", std::nullopt},
                    ResizeCase{R"({"resize":{"cols":80,"rows":1001}})", std::nullopt},
                    ResizeCase{R"({"resize":{"cols":1001,"rows":24}})", std::nullopt},
                    ResizeCase{R"({"resize":{"cols":-80,"rows":24}})", std::nullopt},
                    ResizeCase{R"({"resize":{"cols":1e300,"rows":24}})", std::nullopt},
                    ResizeCase{R"({"resize":{"cols":"80","rows":24}})", std::nullopt},
                    ResizeCase{R"({"resize":{"cols":true,"rows":24}})", std::nullopt},
                    ResizeCase{R"({"resize":{"cols":80}})", std::nullopt},
                    ResizeCase{R"({"resize":[80,24]})", std::nullopt},
                    ResizeCase{R"({"resize":"80x24"})", std::nullopt}));

// A query of the wrong type counts as absent and does not make the whole line invalid.
TEST(ControlLineTest, QueryMustBeAString) {
    for (const char* line : {R"({"query":5})", R"({"query":null})", R"({"query":["info"]})"}) {
        auto request = parseControlLine(line);
        ASSERT_TRUE(request) << line;
        EXPECT_FALSE(request->query) << line;
    }
}

TEST(ShellTest, ExecutableFileNeedsAbsoluteRegularExecutable) {
    TempDir dir;
    writeFile(dir / "plain", "x");
    writeFile(dir / "tool", "#!/bin/sh\n");
    chmod((dir / "tool").c_str(), 0755);
    symlink((dir / "tool").c_str(), (dir / "link").c_str());
    EXPECT_TRUE(isExecutableFile("/bin/sh"));
    EXPECT_TRUE(isExecutableFile(dir / "tool"));
    // A symbolic link is judged by its target, here the executable file.
    EXPECT_TRUE(isExecutableFile(dir / "link"));
    EXPECT_FALSE(isExecutableFile(dir / "plain"));
    // A folder normally has execute permission too, so only the demand for a regular file rules it
    // out.
    EXPECT_FALSE(isExecutableFile(dir.path()));
    EXPECT_FALSE(isExecutableFile(dir / "missing"));
    EXPECT_FALSE(isExecutableFile("bin/sh"));
    EXPECT_FALSE(isExecutableFile(""));
}

TEST(ShellTest, PassesOverUnusableCandidates) {
    TempDir dir;
    EXPECT_EQ(pickShell("/bin/bash", "/bin/sh"), "/bin/bash");
    // A bare "bash" is not absolute and is not searched for in PATH, so the second candidate is
    // taken.
    EXPECT_EQ(pickShell("bash", "/bin/sh"), "/bin/sh");
    EXPECT_EQ(pickShell(dir.path(), "/bin/sh"), "/bin/sh");
    EXPECT_EQ(pickShell(std::nullopt, "/bin/bash"), "/bin/bash");
    // Neither usable: zsh where the system has it, else the shell every system has.
    std::string last = isExecutableFile("/bin/zsh") ? "/bin/zsh" : "/bin/sh";
    EXPECT_EQ(pickShell(dir / "missing", "sh"), last);
    EXPECT_EQ(pickShell(std::nullopt, std::nullopt), last);
}

}  // namespace
}  // namespace tw
