// Starting applications on files through the registry layer, as the window arrangement does: one
// process per file for an entry that takes one, every pid reported and the caller's to reap.
#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/apps/apps.h"
#include "private_desktop.h"

namespace tw::test {
namespace {

// The registry reads the environment once: the whole program runs in one private desktop.
struct Launching : ::testing::Test {
    static PrivateDesktop* desktop;
    static void SetUpTestSuite() {
        desktop = new PrivateDesktop;
        // touch creates the files it is given, which leaves proof of the arguments that arrived.
        // The lower-case %f takes one file per process, %F below takes them all at once.
        desktop->addEntry("tw-one.desktop",
                          "[Desktop Entry]\nType=Application\nName=One\nExec=/usr/bin/touch %f\n");
        desktop->addEntry("tw-many.desktop",
                          "[Desktop Entry]\nType=Application\nName=Many\nExec=/usr/bin/touch %F\n");
        desktop->addEntry("tw-fails.desktop",
                          "[Desktop Entry]\nType=Application\nName=Fails\nExec=/bin/false\n");
        desktop->index();
        // This has to happen before the first platform call, since later changes to the variables
        // would go unseen.
        for (const auto& [name, value] : desktop->env())
            setenv(name.c_str(), value.c_str(), 1);
    }
    static void TearDownTestSuite() { delete desktop; }

    // Waits for the child to end; -1 means a signal ended it. waitpid returns the pid only while
    // the child is unreaped, so this also checks that launchApplication left the reaping to its
    // caller.
    static int exitStatus(pid_t pid) {
        int status = -1;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};
PrivateDesktop* Launching::desktop = nullptr;

TEST_F(Launching, AnEntryTakingOneFileStartsOnceAFile) {
    auto app = platform::applicationWithId("tw-one");
    ASSERT_TRUE(app);
    // A space, a byte that is not valid UTF-8 and a newline would each break a launch that went
    // through a shell or text conversion.
    std::string a = *desktop / "a file", b = *desktop / "b \xff\nfile";
    auto launched = platform::launchApplication(*app, {a, b});
    EXPECT_EQ(launched.error, "");
    ASSERT_EQ(launched.pids.size(), 2u);
    // Waiting comes before the access checks, because touch may not have created its file yet.
    for (pid_t pid : launched.pids)
        EXPECT_EQ(exitStatus(pid), 0);
    EXPECT_EQ(access(a.c_str(), F_OK), 0);
    EXPECT_EQ(access(b.c_str(), F_OK), 0) << "names with any bytes reach the program";
}

TEST_F(Launching, AnEntryTakingManyFilesStartsOnce) {
    auto app = platform::applicationWithId("tw-many.desktop");
    ASSERT_TRUE(app);
    std::string a = *desktop / "m1", b = *desktop / "m2";
    auto launched = platform::launchApplication(*app, {a, b});
    ASSERT_EQ(launched.pids.size(), 1u) << launched.error;
    EXPECT_EQ(exitStatus(launched.pids[0]), 0);
    // access gives 0 or -1, so the sum is 0 only when both files exist.
    EXPECT_EQ(access(a.c_str(), F_OK) + access(b.c_str(), F_OK), 0);
}

TEST_F(Launching, WhatCannotStartSaysWhy) {
    auto fails = platform::applicationWithId("tw-fails");
    ASSERT_TRUE(fails);
    auto launched = platform::launchApplication(*fails, {});
    ASSERT_EQ(launched.pids.size(), 1u) << "started, then failed on its own";
    EXPECT_EQ(exitStatus(launched.pids[0]), 1);
    // The description is filled in by hand with a path that has no entry, so nothing starts and
    // the error must say so.
    auto gone = platform::launchApplication({"tw-gone.desktop", *desktop / "gone.desktop", ""}, {});
    EXPECT_TRUE(gone.pids.empty());
    EXPECT_NE(gone.error, "");
}

TEST_F(Launching, TheDefaultForADocumentAndItsName) {
    desktop->writeMimeapps(std::string("[Default Applications]\n") + TYPE_A + "=tw-one.desktop\n");
    // The test does not create the document: its name is enough to find the type.
    auto app = platform::defaultApplicationForFile(*desktop / "doc.twa");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->id, "tw-one.desktop");
    EXPECT_EQ(app->displayName, "One");
}

}  // namespace
}  // namespace tw::test
