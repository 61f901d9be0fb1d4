// Inspecting another process through the process file system.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/procinfo/procinfo.h"
#include "support/helper_process.h"

namespace tw::platform {
namespace {

// A child that sits in `folder` under the name `name` until killed.
pid_t startChild(const std::string& folder, const char* name) {
    // Returns as soon as the fork is done, when the child may not yet have changed folder or
    // program, so callers poll until the new name shows.
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(1);
        // `name` becomes only argv[0] while the program file stays /bin/sleep, so a process name
        // of "sleep" cannot have come from the command line.
        execl("/bin/sleep", name, "60", nullptr);
        _exit(127);
    }
    return pid;
}

void stopChild(pid_t pid) {
    kill(pid, SIGKILL);
    int raw;
    // Reaps the child, which would otherwise stay a zombie after the kill.
    waitpid(pid, &raw, 0);
}

TEST(ProcinfoTest, NamesAndFolderOfAnotherProcess) {
    test::TempDir dir;
    pid_t child = startChild(dir.path(), "whatever");
    // The name is the program's, known once the exec is done.
    std::optional<std::string> name;
    for (int i = 0; i < 500 && name != "sleep"; ++i) {
        name = processName(child);
        usleep(2000);
    }
    EXPECT_EQ(name, "sleep");
    // Needs no polling of its own: chdir comes before the exec, so the folder is set once the name
    // reads "sleep".
    EXPECT_EQ(workingDirectory(child), dir.path());
    stopChild(child);
}

TEST(ProcinfoTest, LongNamesKeepTheKernelsFifteenCharacters) {
    test::TempDir dir;
    std::string program = dir / "a-rather-long-program-name";
    std::filesystem::copy_file("/bin/sleep", program);
    pid_t child = fork();
    if (child == 0) {
        execl(program.c_str(), "sleep", "60", nullptr);
        _exit(127);
    }
    std::optional<std::string> name;
    // Of "a-rather-long-program-name" the first fifteen characters remain, "a-rather-long-p". The
    // loop gives up after 500 tries, 2 ms apart.
    for (int i = 0; i < 500 && name != "a-rather-long-p"; ++i) {
        name = processName(child);
        usleep(2000);
    }
    EXPECT_EQ(name, "a-rather-long-p");
    stopChild(child);
}

TEST(ProcinfoTest, UnknownProcessesGiveNoValue) {
    pid_t child = fork();
    if (child == 0) _exit(0);
    int raw;
    waitpid(child, &raw, 0);
    // The reaped child's number no longer names a process, and zero or a negative number never
    // names a single one.
    for (pid_t pid : {child, 0, -1, -child}) {
        EXPECT_FALSE(processName(pid)) << pid;
        EXPECT_FALSE(workingDirectory(pid)) << pid;
    }
}

TEST(ProcinfoTest, LoginShellOfThisUser) {
    auto shell = loginShell();
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->front(), '/');
}

}  // namespace
}  // namespace tw::platform
