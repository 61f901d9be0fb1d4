// The executable's entry: dispatch, unknown commands, debug lines and start-up state.
#include <gtest/gtest.h>

#include "support/helper_process.h"

namespace tw::test {
namespace {

TEST(Entry, UnknownOrMissingCommandGetsOneErrorLine) {
    const std::vector<std::vector<std::string>> cases = {{},   {"Copy"},  {"nonsense"},
                                                         {""}, {"copy "}, {"--help"}};
    for (const auto& args : cases) {
        auto run = runHelper(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "{\"error\":\"unknown-command\"}\n") << (args.empty() ? "" : args[0]);
    }
}

TEST(Entry, DebugLinesOnlyWhenTheVariableExists) {
    auto off = runHelper({"copy"}, {.unsetEnv = {"TAMBERWICK_HELPER_DEBUG"}});
    EXPECT_EQ(off.err, "");
    auto empty = runHelper({"copy"}, {.env = {{"TAMBERWICK_HELPER_DEBUG", ""}}});
    EXPECT_EQ(empty.err, "[helper] command copy\n");
}

TEST(Entry, InheritedIgnoredSignalsAreReset) {
    // A background job of a non-interactive shell starts with SIGINT ignored; the helper must still
    // end on SIGINT like any program instead of copying on.
    auto run = runProgram({"/bin/sh", "-c",
                           "sleep 2 | '" + helperPath() +
                               "' copy & p=$!; sleep 0.3; "
                               "kill -INT $p; wait $p; echo status=$?"});
    EXPECT_EQ(run.out, "status=130\n");
}

}  // namespace
}  // namespace tw::test
