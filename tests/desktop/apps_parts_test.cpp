// The parts of the application commands that need no registry: names, the sort order, the
// url-handler arguments, AppStream releases and the time limit.
#include <stdlib.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/app_name.h"
#include "desktop/applications.h"
#include "desktop/deadline.h"
#include "platform/apps/metainfo.h"
#include "platform/collate/collate.h"
#include "support/helper_process.h"

namespace tw {
namespace {

using test::TempDir;
using test::writeFile;

TEST(AppName, DropsAnExactBundleSuffixOnly) {
    struct Case {
        const char* displayName;
        const char* expected;
    };
    // One suffix is removed, not all: "Preview.app.app" keeps its first ".app". The comparison is
    // case-sensitive, and a name that is nothing but the suffix becomes empty without a fallback.
    const Case cases[] = {
        {"Preview.app", "Preview"},         {"Preview", "Preview"}, {"Preview.APP", "Preview.APP"},
        {"Preview.app.app", "Preview.app"}, {".app", ""},           {"Text Editor", "Text Editor"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(appName(platform::Application{"x.desktop", "/x.desktop", c.displayName}),
                  c.expected)
            << c.displayName;
    }
}

TEST(AppName, ReadsTheEntryOrFallsBackToTheFileName) {
    TempDir dir;
    writeFile(dir / "viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Viewer.app\nExec=true\n");
    writeFile(dir / "broken.desktop", "not an entry");
    // Opening a pipe that has no writer blocks, so code that tried to read this path as an entry
    // would hang the test rather than fail an expectation.
    ASSERT_EQ(mkfifo((dir / "pipe.app").c_str(), 0600), 0);
    EXPECT_EQ(appName(dir / "viewer.desktop"), "Viewer");
    EXPECT_EQ(appName(dir / "broken.desktop"), "broken.desktop");
    EXPECT_EQ(appName(dir / "Missing.app"), "Missing");
    EXPECT_EQ(appName(dir / "pipe.app"), "pipe");  // never opened for reading
    // The trailing slash has to be ignored before the last path component is taken, or the name
    // would come out empty.
    EXPECT_EQ(appName("/Applications/Preview.app/"), "Preview");
}

TEST(UrlHandlerRequest, SchemeFirstThenKeyPairs) {
    struct Case {
        Args input;
        std::optional<UrlHandlerRequest> expected;
    };
    // In the git+ssh row "x" is skipped, the second A is dropped as a duplicate and the final
    // "--key" has no value, which leaves A and B. In the web row the second "--key" is itself the
    // value, so C is a stray word.
    const Case cases[] = {
        {{}, std::nullopt},
        {{"https"}, UrlHandlerRequest{"https", {}}},
        {{"git+ssh", "--key", "A", "x", "--key", "B", "--key", "A", "--key"},
         UrlHandlerRequest{"git+ssh", {"A", "B"}}},
        {{"web", "--key", "--key", "C"}, UrlHandlerRequest{"web", {"--key"}}},
        {{"a.b-c", "--key", ""}, UrlHandlerRequest{"a.b-c", {""}}},
        {{"Https"}, std::nullopt},
        {{"9p"}, std::nullopt},
        {{""}, std::nullopt},
        {{"a b"}, std::nullopt},
        {{"a_b"}, std::nullopt},
        {{"https:"}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = urlHandlerRequest(c.input);
        // A mismatch ends the test here, because the lines below dereference both sides. When both
        // are empty there is nothing more to compare.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << ::testing::PrintToString(c.input);
        if (!got) continue;
        EXPECT_EQ(got->scheme, c.expected->scheme);
        EXPECT_EQ(got->keys, c.expected->keys);
    }
}

TEST(Metainfo, TheNewestStableReleaseWins) {
    struct Case {
        const char* xml;
        std::optional<std::string> expected;
    };
    // In the first row version 3 wins by its date although 2 is listed before it, and the undated
    // 1 loses to both. In the second, 9 has the later timestamp but is a development release, so
    // 1.2 is the answer. A release outside a releases element, one without a version and an
    // unclosed document give nullopt.
    const Case cases[] = {
        {R"(<component><releases><release version="2" date="2023-01-01"/>)"
         R"(<release version="3" date="2024-01-01T10:00:00Z"/><release version="1"/></releases>)"
         R"(</component>)",
         "3"},
        {R"(<?xml version="1.0"?><!-- c --><component><releases>)"
         R"(<release version="1.2" timestamp="1700000000"><description><p>x</p></description>)"
         R"(</release><release version="9" type="development" timestamp="1800000000"/>)"
         R"(</releases></component>)",
         "1.2"},
        // Without dates the first listed is the newest, as AppStream lists them.
        {R"(<component><releases><release version="b"/><release version="a"/></releases>)"
         R"(</component>)",
         "b"},
        // Releases of nested or later components are not the application's.
        {R"(<components><component><releases><release version="1"/></releases></component>)"
         R"(<component><releases><release version="2" date="2030-01-01"/></releases>)"
         R"(</component></components>)",
         "1"},
        {R"(<component><release version="1"/></component>)", std::nullopt},
        {R"(<component><releases><release date="2020-01-01"/></releases></component>)",
         std::nullopt},
        {R"(<component><releases><release version="1">)", std::nullopt},
        {"", std::nullopt},
        {"\xff\xfe<", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::latestReleaseIn(c.xml), c.expected) << c.xml;
    }
}

TEST(NameOrder, IgnoresCaseButNotAccentsUnderTheUsersLocale) {
    const char* saved = getenv("LC_ALL");
    // The value is copied at once because the pointer from getenv may stop being valid when the
    // loop calls setenv.
    std::string before = saved ? saved : "";
    // Both directions are asked, since a single false can't tell "after" from "equal". False in
    // both means a tie, as for "Alpha" and "alpha".
    struct Case {
        const char* locale;
        const char* a;
        const char* b;
        bool aFirst;
        bool bFirst;
    };
    const Case cases[] = {
        {"en_US.UTF-8", "Alpha", "alpha", false, false},
        {"en_US.UTF-8", "alpha", "beta", true, false},
        {"en_US.UTF-8", "Beta", "alpha", false, true},
        {"en_US.UTF-8", "\xC3\xA9t\xC3\xA9", "ete", false, true},  // accents count
        {"en_US.UTF-8", "\xC3\xA5ngstr\xC3\xB6m", "zebra", true, false},
        {"sv_SE.UTF-8", "\xC3\xA5ngstr\xC3\xB6m", "zebra", false, true},  // after z in Swedish
        {"C", "Alpha", "alpha", false, false},
        {"en_US.UTF-8", "a\xff", "a\xfe", false, false},  // bytes that are not text
    };
    for (const Case& c : cases) {
        setenv("LC_ALL", c.locale, 1);
        // The order is made anew for each row, after LC_ALL is set. One object shared by the rows
        // could keep the rules of the first locale and miss that Swedish sorts å after z.
        platform::NameOrder order;
        EXPECT_EQ(order.before(c.a, c.b), c.aFirst) << c.locale << " " << c.a << " " << c.b;
        EXPECT_EQ(order.before(c.b, c.a), c.bFirst) << c.locale << " " << c.a << " " << c.b;
    }
    // A variable that was unset must be removed again, since setting it to an empty string would
    // leave it present for later tests in this process.
    if (saved) {
        setenv("LC_ALL", before.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

TEST(Deadline, AResultInTimeIsKeptALateOneIsNot) {
    EXPECT_EQ(withinDeadline([] { return 7; }), 7);
    // The flag is shared by ownership, not by reference: the late work can still be running after
    // withinDeadline has returned, and its own copy of the pointer keeps the flag alive.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto late = withinDeadline(
        [release] {
            // The work can't finish until the test releases it, so the 50 ms limit is sure to pass
            // first, however fast the machine is.
            while (!*release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return 1;
        },
        std::chrono::milliseconds(50));
    EXPECT_FALSE(late.has_value());
    *release = true;
}

}  // namespace
}  // namespace tw
