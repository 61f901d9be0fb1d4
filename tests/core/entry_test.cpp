// The executable's entry: dispatch, unknown commands, debug lines and start-up state.
#include <sys/stat.h>
#include <unistd.h>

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

TEST(Entry, ModulesRunWithTheEnvironmentTheirLibrariesNeed) {
    // Started through the main executable or directly, the recognition module runs with its
    // recogniser limited to one thread; a value the caller set is kept.
    const std::string module = moduleFolder() + "/tamberwick-helper-ocr";
    struct Case {
        std::vector<std::string> program;
        RunOptions options;
        std::string line;
    };
    const Case cases[] = {
        {{helperPath(), "ocr"}, {.unsetEnv = {"OMP_THREAD_LIMIT"}}, "OMP_THREAD_LIMIT=1"},
        {{module, "ocr"}, {.unsetEnv = {"OMP_THREAD_LIMIT"}}, "OMP_THREAD_LIMIT=1"},
        {{module, "ocr"}, {.env = {{"OMP_THREAD_LIMIT", "2"}}}, "OMP_THREAD_LIMIT=2"},
    };
    for (const auto& c : cases) {
        RunOptions options = c.options;
        options.env["TAMBERWICK_HELPER_DEBUG"] = "1";
        auto run = runProgram(c.program, options);
        EXPECT_EQ(run.err, "[helper] command ocr with " + c.line + "\n") << c.program[0];
        EXPECT_EQ(run.lines().size(), 1u);
    }
}

TEST(Entry, ModulesRunOnlyTheirOwnCommands) {
    auto run = runProgram({moduleFolder() + "/tamberwick-helper-wave", "copy"});
    EXPECT_EQ(run.out, "{\"error\":\"unknown-command\"}\n");
}

TEST(Entry, NoModuleFromTheWorkingFolderWhenTheOwnFolderIsUnknown) {
    // Without /proc the executable's folder cannot be found; a module in the working folder must
    // not be started in its place.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    TempDir dir;
    writeFile(dir / "tamberwick-helper-wave", "#!/bin/sh\necho '{\"planted\":true}'\n");
    chmod((dir / "tamberwick-helper-wave").c_str(), 0755);
    auto run =
        runProgram({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    "mount -t tmpfs none /proc && cd '" + dir.path() + "' && exec '" +
                        helperPath() + "' waveform x"});
    auto lines = run.json();
    ASSERT_EQ(lines.size(), 1u) << run.out << run.err;
    EXPECT_EQ(lines[0]["error"], "unavailable");
    EXPECT_EQ(lines[0]["ok"], false);
}

}  // namespace
}  // namespace tw::test
