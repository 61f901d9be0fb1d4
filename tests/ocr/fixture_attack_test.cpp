// The fixture command under attack: places it must not write over, bytes no request may carry,
// passwords no reader takes, floods of text, and runs killed half-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "fixture_support.h"

namespace tw::test {
namespace {

using namespace fixture;
using namespace std::chrono_literals;

// Gives the fixture command hostile requests and checks both its answer and what is left on disk.
// The tests build a JSON request, run it through make(), or through a HelperProcess where the run
// must be caught half-way, and compare the reply with OK or failure(). Whenever a request is
// refused or a run is killed, what was at the output path must be unchanged. Here folderEntries()
// lists a folder by name, sorted because directory order is unspecified, so that two listings can
// be compared; a leftover temporary file shows up as an extra name.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// What a folder entry is, as far as a write over it would change it.
struct EntryState {
    mode_t mode = 0;
    // Taken from st_rdev, the device that a node stands for, not the device that the entry is
    // stored on.
    dev_t device = 0;
    // Stays empty unless the entry is a symbolic link; then it holds the link's target as written,
    // unresolved.
    std::string link;
    // Filled for regular files only. Opening a fifo to read it would block until a writer came.
    std::string contents;
    bool operator==(const EntryState&) const = default;
};

// Uses lstat(), so a link is described as the link itself. With stat(), a link replaced by a
// regular file of the same mode and contents as its target could pass for unchanged.
EntryState entryState(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    EntryState state{st.st_mode, st.st_rdev, {}, {}};
    if (S_ISLNK(st.st_mode)) state.link = std::filesystem::read_symlink(path);
    if (S_ISREG(st.st_mode)) state.contents = readFile(path);
    return state;
}

// Puts something awkward at the output path, asks for a document there in three formats, and
// expects "cannot-write" with both the entry and its folder unchanged.
TEST(FixtureAttack, OutThatIsNoWritableFileIsLeftAsItWas) {
    struct Place {
        const char* name;
        std::function<bool(const std::string&, const TempDir&)> make;  // false: cannot be made here
        // Passed on to make() for the run of the helper; the place itself is still made by the
        // test's own process.
        bool unprivileged = false;
    };
    const Place places[] = {
        {"fifo", [](const std::string& p, const TempDir&) { return mkfifo(p.c_str(), 0644) == 0; }},
        {"device node",
         [](const std::string& p, const TempDir&) {
             return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // a null device
         }},
        {"read-only file",
         [](const std::string& p, const TempDir&) {
             writeFile(p, "kept");
             return chmod(p.c_str(), 0444) == 0;
         }},
        {"link to a file",
         [](const std::string& p, const TempDir& dir) {
             // The link's text is relative, so it resolves within the link's own folder and
             // reaches the file written here.
             writeFile(dir / "target", "target");
             return symlink("target", p.c_str()) == 0;
         }},
        {"folder",
         [](const std::string& p, const TempDir&) { return mkdir(p.c_str(), 0755) == 0; }},
        {"another user's file",
         [](const std::string& p, const TempDir& dir) {
             writeFile(p, "theirs");
             // The folder lets anyone add and rename entries; the file is root's alone.
             return chmod(dir.path().c_str(), 0777) == 0 && chmod(p.c_str(), 0644) == 0;
         },
         true},
    };
    for (const Place& place : places) {
        for (const char* format : {"png", "tiff", "pdf"}) {
            SCOPED_TRACE(std::string(place.name) + " " + format);
            // A new folder for each format, so that damage done by one run cannot hide or cause a
            // failure in the next.
            TempDir dir;
            std::string out = dir / "out";
            if (!place.make(out, dir)) {
                ADD_FAILURE() << "cannot make the " << place.name << ": " << strerror(errno);
                // ADD_FAILURE does not end the test, so the remaining places are still tried.
                continue;
            }
            EntryState before = entryState(out);
            // Taken after the place is made, because making it may add other names, such as the
            // link's target.
            auto entries = folderEntries(dir.path());
            Json request = {{"out", out}, {"format", format}, {"pages", List({page({"Text"})})}};
            EXPECT_EQ(make(request, {.unprivileged = place.unprivileged}), failure("cannot-write"));
            EXPECT_TRUE(entryState(out) == before);
            EXPECT_EQ(folderEntries(dir.path()), entries);
        }
    }
}

// A NUL must be refused wherever it stands: in a value, in a nested string or in a key. Code that
// handed such a string on as a C string would act on the part before the NUL.
TEST(FixtureAttack, ANulByteInAnyStringIsABadRequest) {
    TempDir dir;
    writeFile(dir / "victim", "kept");
    // The explicit length is needed: built from the literal alone, the string would end at the NUL
    // and be empty, and no case would carry one.
    const std::string nul("\0", 1);
    const Json base = {{"out", dir / "new.pdf"}, {"format", "pdf"}, {"pages", List({page({"T"})})}};
    struct Case {
        const char* what;
        Json request;
    };
    // Changes one key in a copy of the valid base request, so that the NUL is the only reason for
    // a refusal.
    auto with = [&](const std::string& key, const Json& value) {
        Json request = base;
        request[key] = value;
        return request;
    };
    const Case cases[] = {
        {"out", with("out", dir / ("victim" + nul + ".png"))},
        {"password", with("password", "ab" + nul + "cd")},
        {"line text", with("pages", List({page({"before" + nul + "after"})}))},
        {"page kind", with("pages", List({{{"kind", "te" + nul + "xt"}}}))},
        {"format", with("format", "pd" + nul + "f")},
        {"a key", with("note" + nul, "anything")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(make(c.request), failure("bad-request")) << c.what;
        // The "out" case names "victim", a NUL and ".png". Cut at the NUL, that path is this very
        // file, so its contents show whether the name was shortened.
        EXPECT_EQ(readFile(dir / "victim"), "kept") << c.what;
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"victim"}) << c.what;
    }
}

// The limit lies at 127 bytes and counts bytes, not characters: 64 accented letters make 128 bytes
// and are refused, while 63 of them and an "a" make 127 and are accepted.
TEST(FixtureAttack, PasswordsReadersCannotTakeAreRefused) {
    TempDir dir;
    const std::string accent = "\xc3\xa9";  // two bytes of UTF-8
    std::string longAccents;
    for (int i = 0; i < 64; ++i)
        longAccents += accent;
    // Dropping two bytes removes one whole character, so the rest is still valid UTF-8: 126 bytes,
    // then one more for the "a".
    const std::string fitsAccents = longAccents.substr(2) + "a";  // 127 bytes
    struct Case {
        std::string password;
        bool accepted;
    };
    for (const Case& c : {Case{std::string(128, 'p'), false}, Case{longAccents, false},
                          Case{std::string(127, 'p'), true}, Case{fitsAccents, true}}) {
        SCOPED_TRACE(c.password.size());
        std::string path = dir / "locked.pdf";
        // Clears the file of an earlier round, so that the check for its absence speaks of this
        // run alone.
        std::filesystem::remove(path);
        Json request = {{"out", path},
                        {"format", "pdf"},
                        {"password", c.password},
                        {"pages", List{{{"kind", "text"}, {"lines", List{{{"text", "Opened"}}}}}}}};
        if (!c.accepted) {
            EXPECT_EQ(make(request), failure("bad-request"));
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        ASSERT_EQ(make(request), OK);
        // The document opens with the very password it was locked with (pdftotext takes no more
        // than 32 bytes of one: qpdf opens it).
        std::string plain = dir / "plain.pdf";
        peer({"qpdf", "--password=" + c.password, "--decrypt", path, plain});
        EXPECT_NE(peer({"pdftotext", plain, "-"}).find("Opened"), std::string::npos);
    }
}

// Tries both sides of the limit for one line, 10,000 characters accepted and 10,001 refused, and a
// total one above a million. The accepted two-byte text is 20,000 bytes long, which shows that
// characters are counted.
TEST(FixtureAttack, FloodsOfTextAreRefusedBeforeDrawing) {
    TempDir dir;
    std::string invalidBytes(10'001, '\xff');  // each byte is a character of its own
    std::string accents;
    for (int i = 0; i < 10'000; ++i)
        accents += "\xc3\xa9";
    // 101 lines of 9,901 characters make 1,000,001. Each line is below the limit for a single
    // line, so only the total can cause the refusal.
    List manyLines(101, Json{{"text", std::string(9'901, 'w')}, {"size", 4}});  // 1,000,001
    struct Case {
        const char* what;
        Json pages;
        Json answer;
    };
    // In the case spread over pages, 100 lines give 990,100 characters and the second page adds
    // 9,901, again 1,000,001: the total runs across pages and does not start afresh on each.
    const Case cases[] = {
        {"a line of 10,001 characters", List({page({std::string(10'001, 'x')})}),
         failure("cannot-draw")},
        {"10,001 bytes that are no UTF-8", List({page({invalidBytes})}), failure("cannot-draw")},
        {"a million and one characters", List{{{"lines", manyLines}}}, failure("cannot-draw")},
        {"the same spread over pages",
         List{{{"lines", List(manyLines.begin(), manyLines.end() - 1)}},
              page({std::string(9'901, 'w')})},
         failure("cannot-draw")},
        {"a line of 10,000 characters", List({page({std::string(10'000, 'x')})}), OK},
        {"10,000 two-byte characters", List({page({accents})}), OK},
    };
    for (const Case& c : cases) {
        for (const char* format : {"png", "pdf"}) {
            SCOPED_TRACE(std::string(c.what) + " " + format);
            std::string out = dir / "flood";
            // Written anew each round, since an accepted request replaces it.
            writeFile(out, "earlier");
            auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(make({{"out", out}, {"format", format}, {"pages", c.pages}}), c.answer);
            // Only refusals are timed; accepted text has to be drawn, which may take longer.
            if (c.answer != OK) {
                EXPECT_EQ(readFile(out), "earlier");
                EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
            }
        }
    }
}

// True once process `pid` holds a file open in `folder` (the document being written).
bool writingInto(pid_t pid, const std::string& folder) {
    // With an error code, a process that is already gone gives an empty listing instead of an
    // exception.
    std::error_code error;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        // A descriptor may be closed between the listing and this call; the error is then set and
        // the entry is skipped.
        std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        // The added slash keeps a neighbouring folder whose name merely begins the same from
        // matching.
        if (!error && target.starts_with(folder + "/")) return true;
    }
    return false;
}

// Waits until the helper has a file open in the folder, sends the signal, and expects the earlier
// document alone and intact. SIGKILL cannot be caught, so for that signal the result cannot depend
// on clean-up code in the killed process.
TEST(FixtureAttack, AKilledRunLeavesNothingBehind) {
    // Twelve pages of 3000 x 3000 pixels: drawn and encoded for long enough to be caught at it.
    List pages;
    for (int i = 0; i < 12; ++i)
        pages.push_back(page({"Page " + std::to_string(i)}));
    for (int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        std::string out = dir / "out.tif";
        writeFile(out, "earlier contents");
        Json request = {
            {"out", out}, {"format", "tiff"}, {"w", 3000}, {"h", 3000}, {"pages", pages}};
        HelperProcess helper({"ocr-fixture"});
        helper.write(request.dump());
        helper.closeInput();
        // Bounds the wait, so that a helper that never opens a file fails the test instead of
        // hanging it.
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!writingInto(helper.pid(), dir.path()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        // The loop also ends at the deadline, so the state is checked again before the signal is
        // sent.
        ASSERT_TRUE(writingInto(helper.pid(), dir.path()));
        kill(helper.pid(), signal);
        // Follows the shell's convention for a process ended by a signal: SIGKILL is 9, which
        // gives 137.
        EXPECT_EQ(helper.wait(), 128 + signal);
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"out.tif"});
        EXPECT_EQ(readFile(out), "earlier contents");
    }
}

}  // namespace
}  // namespace tw::test
