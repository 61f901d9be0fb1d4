// The copy command end to end: the real helper copying real trees.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "files/mount_guard.h"
#include "support/helper_process.h"
#include "tree_snapshot.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `extra` adds fields beside the list, such as delayMs. The closing newline matters, because the
// helper takes its request as one line.
std::string copyRequest(const std::vector<std::pair<std::string, std::string>>& items,
                        const Json& extra = Json::object()) {
    Json request = extra;
    request["items"] = Json::array();
    for (const auto& [from, to] : items)
        request["items"].push_back({{"from", from}, {"to", to}});
    return request.dump() + "\n";
}

// Runs a copy to its end line, keeping standard input open meanwhile (its end would cancel).
RunResult runCopy(const std::string& requestLine, const RunOptions& options = {}) {
    HelperProcess helper({"copy"}, options);
    helper.write(requestLine);
    RunResult result;
    // The 60 seconds apply to each line, not to the whole copy. Only `out` and `status` of the
    // result are filled in here.
    while (auto line = helper.readLine(std::chrono::seconds(60))) {
        result.out += *line + "\n";
        if (line->find("\"end\"") != std::string::npos) break;
    }
    // Closed only after the end line, when there is nothing left to cancel; the helper can then
    // finish and be waited for.
    helper.closeInput();
    result.status = helper.wait();
    return result;
}

void makeFile(const std::string& path, size_t size, char fill = 'x') {
    writeFile(path, std::string(size, fill));
}

// A source tree with everything a copy must keep: nested folders, a hidden file, an empty file,
// a sparse file, a symbolic link (and a dangling one) with their own times, a FIFO, hard links,
// extended attributes, an ACL with a default ACL, odd modes and old nanosecond times.
void makeRichTree(const std::string& root) {
    fs::create_directories(root + "/sub/deeper");
    makeFile(root + "/a.txt", 5000, 'a');
    makeFile(root + "/.hidden", 10, 'h');
    makeFile(root + "/empty", 0);
    makeFile(root + "/sub/deeper/b.bin", 300000, 'b');
    {
        int fd = open((root + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        // A failed ASSERT in here leaves only this function. The calling test goes on with a tree
        // that lacks the rest.
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
        // Writes at 64 MiB with nothing in between, so the file is 67108868 bytes long but takes
        // up only a few blocks.
        ASSERT_EQ(pwrite(fd, "tail", 4, 64 << 20), 4);
        close(fd);
    }
    ASSERT_EQ(symlink("a.txt", (root + "/link").c_str()), 0);
    ASSERT_EQ(symlink("/nowhere/at/all", (root + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0640), 0);
    ASSERT_EQ(link((root + "/a.txt").c_str(), (root + "/sub/hardlink").c_str()), 0);
    ASSERT_EQ(setxattr((root + "/a.txt").c_str(), "user.tag", "red", 3, 0), 0);
    ASSERT_EQ(setxattr((root + "/sub").c_str(), "user.note", "folder", 6, 0), 0);
    ASSERT_EQ(system(("setfacl -m u:65534:r '" + root + "/a.txt' && setfacl -d -m g:65534:rx '" +
                      root + "/sub'")
                         .c_str()),
              0);
    chmod((root + "/sub/deeper/b.bin").c_str(), 0604);
    chmod((root + "/sub/deeper").c_str(), 0555);  // a read-only folder must copy and roll back
    const timespec old[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    // Comes last because creating entries or writing would change the times again.
    // AT_SYMLINK_NOFOLLOW stamps "link" itself and not a.txt, which it points to.
    for (const char* name : {"a.txt", "link", "sub/deeper/b.bin", "sub/deeper", "fifo"}) {
        utimensat(AT_FDCWD, (root + "/" + name).c_str(), old, AT_SYMLINK_NOFOLLOW);
    }
}

TEST(Copy, KeepsEverythingOfATree) {
    TempDir dir;
    makeRichTree(dir / "src");
    auto before = snapshotTree(dir / "src", true);
    auto run = runCopy(copyRequest({{dir / "src", dir / "dst"}}));
    auto lines = run.json();
    ASSERT_GE(lines.size(), 4u) << run.out;
    // Nine entries that are not folders: five regular files, the second name of a.txt, two links
    // and the FIFO. The second name counts its 5000 bytes again, while links and the FIFO add
    // none, which makes 67418878 bytes.
    EXPECT_EQ(lines.front(), (Json{{"e", "total"},
                                   {"files", 9},
                                   {"bytes", 5000 + 10 + 300000 + (64 << 20) + 4 + 5000}}));
    // A finished run closes with three lines in this order: the last item, a final progress line
    // with the full count, and the end.
    EXPECT_EQ(lines[lines.size() - 2]["e"], "progress");
    EXPECT_EQ(lines[lines.size() - 2]["files"], 9);
    EXPECT_EQ(lines[lines.size() - 3], (Json{{"e", "item"}, {"index", 0}}));
    EXPECT_EQ(lines.back(), (Json{{"e", "end"}, {"done", 1}}));
    auto diffs = treeDifferences(before, snapshotTree(dir / "dst"));
    EXPECT_TRUE(diffs.empty()) << ::testing::PrintToString(diffs);
    struct stat a, hard;
    ASSERT_EQ(stat((dir / "dst/a.txt").c_str(), &a), 0);
    ASSERT_EQ(stat((dir / "dst/sub/hardlink").c_str(), &hard), 0);
    EXPECT_EQ(a.st_ino, hard.st_ino) << "hard links become separate files";
}

TEST(Copy, MalformedRequestsAreBad) {
    const std::string bad[] = {
        "",
        "\n",
        "cancel\n",
        "not json\n",
        "[]\n",
        "{}\n",
        "{\"items\": {}}\n",
        "{\"items\": [1]}\n",
        "{\"items\": [{\"from\": \"/a\", \"to\": 5}]}\n",
        "{\"items\": [{\"from\": \"/a\", \"to\": \"/b\", \"note\": null}]}\n",
        "{\"items\": [{\"from\": \"\xff\xfe\", \"to\": \"/b\"}]}\n",
        // No path holds a NUL byte: cut there, these would copy to "nul" or from "/etc".
        "{\"items\": [{\"from\": \"/etc/hostname\", \"to\": \"nul\\u0000/etc/passwd\"}]}\n",
        "{\"items\": [{\"from\": \"/etc\\u0000x\", \"to\": \"/nowhere\"}]}\n",
        "{\"items\": [{\"from\": \"/a\", \"to\": \"/b\"}, {\"from\": \"\\u0000\"}]}\n",
    };
    TempDir dir;
    for (const auto& line : bad) {
        // The working folder is an empty one, so a copy to a relative name such as "nul" would
        // show up in the check after the loop.
        auto run = runHelper({"copy"}, {.input = line, .cwd = dir.path()});
        EXPECT_EQ(run.out, "{\"done\":0,\"e\":\"end\",\"error\":\"bad-request\"}\n") << line;
        // A bad request is reported in the end line only; the exit status stays 0.
        EXPECT_EQ(run.status, 0);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Copy, EmptyListAndSkippedItems) {
    TempDir dir;
    auto empty = runCopy("{\"items\":[]}\n").json();
    EXPECT_EQ(empty, (std::vector<Json>{{{"e", "total"}, {"files", 0}, {"bytes", 0}},
                                        {{"e", "progress"}, {"files", 0}, {"bytes", 0}},
                                        {{"e", "end"}, {"done", 0}}}));

    makeFile(dir / "one", 7);
    makeFile(dir / "two", 9);
    // Two of the three items lack one end and are passed over, yet the third keeps its index of 2.
    // "clone" and "delayMs" have the wrong type here, and the request is carried out all the same.
    Json request = {{"items",
                     {{{"from", dir / "one"}},
                      {{"to", dir / "nowhere"}},
                      {{"from", dir / "two"}, {"to", dir / "two-copy"}, {"kind", "file"}}}},
                    {"clone", "yes"},
                    {"delayMs", "10"}};
    auto lines = runCopy(request.dump() + "\n").json();
    ASSERT_FALSE(lines.empty());
    // The item without a destination is not copied, so it is not counted either.
    EXPECT_EQ(lines.front(), (Json{{"e", "total"}, {"files", 1}, {"bytes", 9}}));
    EXPECT_EQ(lines[lines.size() - 3], (Json{{"e", "item"}, {"index", 2}}));
    EXPECT_EQ(lines.back(), (Json{{"e", "end"}, {"done", 1}}));
    EXPECT_EQ(readFile(dir / "two-copy"), std::string(9, 'x'));
}

TEST(Copy, ExistingDestinationIsLeftAlone) {
    TempDir dir;
    makeFile(dir / "src", 100, 'n');
    fs::create_directories(dir / "srcdir/inner");
    makeFile(dir / "taken", 3, 'o');
    fs::create_directories(dir / "takendir");
    makeFile(dir / "takendir/keep", 3, 'k');
    // A link that leads nowhere still takes up the name. A check that follows links would find
    // nothing there, and the copy would create "elsewhere" through it.
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "linkdst").c_str()), 0);
    struct Case {
        std::string from, to;
    };
    // A file onto a file, a folder onto a folder, a file onto a folder, and a file onto a dangling
    // link. The path reported is the source, not the destination in the way.
    for (const Case& c :
         {Case{dir / "src", dir / "taken"}, Case{dir / "srcdir", dir / "takendir"},
          Case{dir / "src", dir / "takendir"}, Case{dir / "src", dir / "linkdst"}}) {
        auto lines = runCopy(copyRequest({{c.from, c.to}})).json();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(),
                  (Json{{"e", "end"}, {"done", 0}, {"error", "exists"}, {"path", c.from}}))
            << c.to;
    }
    EXPECT_EQ(readFile(dir / "taken"), "ooo");
    EXPECT_EQ(readFile(dir / "takendir/keep"), "kkk");
    EXPECT_FALSE(fs::exists(dir / "elsewhere")) << "a link at the destination was followed";
}

TEST(Copy, FailureStopsTheRunAndKeepsEarlierItems) {
    TempDir dir;
    makeFile(dir / "first", 10);
    fs::create_directories(dir / "tree/sub");
    makeFile(dir / "tree/sub/file", 10);
    makeFile(dir / "tree/zzz", 10);
    // The failure is in the middle: what came before it stays and counts as done, and what comes
    // after it is not started.
    auto lines = runCopy(copyRequest({{dir / "first", dir / "first-copy"},
                                      {dir / "missing", dir / "missing-copy"},
                                      {dir / "tree", dir / "tree-copy"}}))
                     .json();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              (Json{{"e", "end"}, {"done", 1}, {"error", "missing"}, {"path", dir / "missing"}}));
    EXPECT_TRUE(fs::exists(dir / "first-copy"));
    EXPECT_FALSE(fs::exists(dir / "tree-copy")) << "items after the failure are not copied";
}

TEST(Copy, FolderIntoItselfIsRefused) {
    TempDir dir;
    fs::create_directories(dir / "a/b");
    makeFile(dir / "a/b/file", 3);
    ASSERT_EQ(symlink((dir / "a").c_str(), (dir / "alias").c_str()), 0);
    // The last of these does not begin with the path of the source but reaches it through the link
    // "alias", so comparing the two paths as text would let it pass.
    for (const std::string& to : {dir / "a/copy", dir / "a/b/copy", dir / "alias/copy"}) {
        auto lines = runCopy(copyRequest({{dir / "a", to}})).json();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(
            lines.back(),
            (Json{
                {"e", "end"}, {"done", 0}, {"error", std::strerror(EINVAL)}, {"path", dir / "a"}}));
        EXPECT_FALSE(fs::exists(to));
    }
    EXPECT_EQ(readFile(dir / "a/b/file"), "xxx");
}

TEST(Copy, InputClosedAtOnceCancelsAndCountsWhatWasMeasured) {
    TempDir dir;
    // 2000 files of one byte in 50 folders, which gives the measuring some work during which the
    // cancel can arrive.
    for (int i = 0; i < 2000; ++i) {
        fs::create_directories(dir / ("tree/d" + std::to_string(i % 50)));
        makeFile(dir / ("tree/d" + std::to_string(i % 50) + "/f" + std::to_string(i)), 1);
    }
    // Copying this one takes at least a second per 8 MiB: the copy cannot end before the cancel.
    makeFile(dir / "tree/big", 32 << 20);
    auto lines =
        runHelper({"copy"},
                  {.input = copyRequest({{dir / "tree", dir / "copy"}}, {{"delayMs", 1000}})})
            .json();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front()["e"], "total");
    // Upper limits only, because the cancel may stop the measuring at any point. The full tree has
    // 2001 files and 2000 + 33554432 bytes.
    EXPECT_LE(lines.front()["files"].get<int>(), 2001);
    EXPECT_LE(lines.front()["bytes"].get<int64_t>(), 2000 + (32 << 20));
    EXPECT_EQ(lines.back(), (Json{{"e", "end"}, {"done", 0}, {"cancelled", true}}));
    EXPECT_EQ(lines[lines.size() - 2]["e"], "progress");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "the cancelled copy left something";
}

// Runs the helper as an unprivileged user, where permissions apply (the tests run as root).
RunResult runCopyAsNobody(const std::string& requestLine) {
    return runCopy(requestLine, {.unprivileged = true});
}

TEST(Copy, PermissionErrorsRollBackTheFailingFolder) {
    TempDir dir;
    // Lets the unprivileged helper reach the tree, so that what it is refused comes from the modes
    // set below.
    chmod(dir.path().c_str(), 0777);
    fs::create_directories(dir / "src/open");
    makeFile(dir / "src/open/file", 50);
    fs::create_directories(dir / "src/locked");
    makeFile(dir / "src/locked/secret", 50);
    makeFile(dir / "src/plain", 50);
    // Left to root alone, so the copy fails at this folder in the middle of "src", and the rest of
    // "src" has to be taken back with it.
    chmod((dir / "src/locked").c_str(), 0700);
    fs::create_directories(dir / "out");
    chmod((dir / "out").c_str(), 0777);
    fs::create_directories(dir / "readonly");
    chmod((dir / "readonly").c_str(), 0555);
    // "src" itself is owned by root and readable: only "locked" is unreadable to nobody.
    auto denied = runCopyAsNobody(copyRequest({{dir / "src", dir / "out/copy"}})).json();
    ASSERT_FALSE(denied.empty());
    // The path named is the requested item, not the folder "locked" inside it that could not be
    // read.
    EXPECT_EQ(denied.back(),
              (Json{{"e", "end"}, {"done", 0}, {"error", "denied"}, {"path", dir / "src"}}));
    EXPECT_FALSE(fs::exists(dir / "out/copy")) << "partial folder left behind";

    auto readOnly = runCopyAsNobody(copyRequest({{dir / "src/plain", dir / "readonly/x"}})).json();
    ASSERT_FALSE(readOnly.empty());
    EXPECT_EQ(readOnly.back()["error"], "denied");
    EXPECT_TRUE(fs::is_empty(dir / "readonly"));
}

// A small tmpfs, for a full volume and for copies across file systems.
class SmallVolume : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    // The order counts: each member is built from the one above it, and since members are
    // destroyed in reverse, the mount object goes before the folder it sits in.
    TempDir dir;
    std::string mountPoint = dir / "volume";
    TmpfsMount volume{mountPoint, "2m"};
};

TEST_F(SmallVolume, FullVolumeLeavesNoPartialCopy) {
    makeFile(dir / "small", 1000);
    // 3 MiB for a volume of 2 MiB, while the 1000 bytes before it fit, so the volume runs full
    // during the second item.
    makeFile(dir / "big", 3 << 20);
    auto lines = runCopy(copyRequest({{dir / "small", mountPoint + "/small"},
                                      {dir / "big", mountPoint + "/big"}}))
                     .json();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              (Json{{"e", "end"}, {"done", 1}, {"error", "no-space"}, {"path", dir / "big"}}));
    EXPECT_EQ(readFile(mountPoint + "/small"), std::string(1000, 'x'));
    EXPECT_FALSE(fs::exists(mountPoint + "/big"));
}

TEST_F(SmallVolume, CopiesAcrossFileSystems) {
    makeRichTree(dir / "src");
    fs::remove(dir / "src/sparse");  // 64 MiB of holes is fine, but keep the volume small
    auto before = snapshotTree(dir / "src", true);
    auto lines = runCopy(copyRequest({{dir / "src", mountPoint + "/src"}})).json();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (Json{{"e", "end"}, {"done", 1}}));
    auto after = snapshotTree(mountPoint + "/src");
    // tmpfs keeps no user attributes on older kernels: compare what it can hold.
    for (auto& [path, entry] : before) {
        // Drops the expected attributes only where the copy has none at all. Where the volume does
        // store them, they are still compared.
        if (after.count(path) && after[path].xattrs.empty()) entry.xattrs.clear();
    }
    auto diffs = treeDifferences(before, after);
    EXPECT_TRUE(diffs.empty()) << ::testing::PrintToString(diffs);
}

// A copy held back by `delayMs` so that a test can act while it runs.
class SlowCopy : public ::testing::Test {
  protected:
    // The copy is under way once the first progress line has been read. Input stays open, because
    // closing it is itself a cancel.
    void SetUp() override {
        makeFile(dir / "big", 64 << 20);
        helper = std::make_unique<HelperProcess>(std::vector<std::string>{"copy"});
        helper->write(copyRequest({{dir / "big", dir / "copy"}}, {{"delayMs", 300}}));
        auto total = helper->readLine();
        ASSERT_TRUE(total);
        EXPECT_EQ(Json::parse(*total)["e"], "total");
        auto progress = helper->readLine();  // the copy is under way
        ASSERT_TRUE(progress);
    }
    // The remaining lines up to the end line.
    std::vector<Json> rest() {
        std::vector<Json> lines;
        // Reads to the end of the output, or until no line has come for ten seconds.
        while (auto line = helper->readLine(10s))
            lines.push_back(Json::parse(*line));
        return lines;
    }
    // Declared before `helper`, so the process object is destroyed before the folder that it
    // copies in.
    TempDir dir;
    std::unique_ptr<HelperProcess> helper;
};

TEST_F(SlowCopy, CancelLineStopsAndRollsBack) {
    // A line that means nothing comes first, so the cancel has to be noticed after it as well.
    helper->write("something else\n");
    helper->write("cancel\n");
    auto lines = rest();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (Json{{"e", "end"}, {"done", 0}, {"cancelled", true}}));
    EXPECT_EQ(lines[lines.size() - 2]["e"], "progress");
    EXPECT_EQ(helper->wait(), 0);
    EXPECT_FALSE(fs::exists(dir / "copy"));
    // One entry left in the folder is "big", the source. A partial copy under a hidden name would
    // make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(SlowCopy, ClosedInputCancels) {
    helper->closeInput();
    auto lines = rest();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (Json{{"e", "end"}, {"done", 0}, {"cancelled", true}}));
    EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST_F(SlowCopy, ParentGoneRollsBackWithoutDyingOnTheBrokenPipe) {
    // Output goes first, so the helper's further lines meet a pipe without a reader. Closing the
    // input then cancels. A status of 0 shows that it got to its own end: death by SIGPIPE would
    // give 128 + 13 = 141.
    helper->closeOutput();
    helper->closeInput();
    EXPECT_EQ(helper->wait(), 0);
    EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST_F(SlowCopy, LoadsNoHeavyLibrary) {
    // Read while the slowed copy is still running, since the list of mapped libraries is gone once
    // the process has ended.
    std::string maps = readFile("/proc/" + std::to_string(helper->pid()) + "/maps");
    ASSERT_FALSE(maps.empty());
    for (const char* lib : {"libvips", "libtesseract", "libavcodec", "libavformat", "libpoppler",
                            "libgio", "libcairo", "libpango", "libexiv2", "libqpdf", "libicu"}) {
        EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
    }
    helper->write("cancel\n");
}

TEST(Copy, ProgressIsThrottled) {
    TempDir dir;
    fs::create_directories(dir / "many");
    for (int i = 0; i < 3000; ++i)
        makeFile(dir / ("many/f" + std::to_string(i)), 10);
    auto start = std::chrono::steady_clock::now();
    auto lines = runCopy(copyRequest({{dir / "many", dir / "copy"}})).json();
    // Spans the whole run of the helper with its start-up, so the limit errs on the generous side.
    // For 250 ms the division gives 2, and 4 progress lines are allowed.
    auto elapsed = std::chrono::steady_clock::now() - start;
    int progress = 0;
    for (const auto& line : lines)
        progress += line["e"] == "progress";
    // One line per started tenth of a second, plus the first and the forced last one.
    EXPECT_LE(progress, elapsed / 100ms + 2);
    EXPECT_EQ(lines.back(), (Json{{"e", "end"}, {"done", 1}}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "copy"), fs::directory_iterator()), 3000);
}

// ---- a copy held at chosen points ------------------------------------------------------------

// One stage of an entry, as the copy's step hook writes it.
struct StepEvent {
    std::string stage;  // start, data, done
    std::string kind;   // folder, file, link, other
    // For a "data" event, how much of this file has been copied so far.
    int64_t bytes = 0;
    std::string name;
};

// A copy run with its step hook: it waits at every stage of every entry until the test lets it go
// on, so that the test can swap, kill or signal at an exact point.
class SteppedCopy {
  public:
    // Two FIFOs link the test and the helper: it writes a line to "events" at each stage and waits
    // for a line on "go". Both have to exist before the helper starts, which finds them through
    // the environment variable.
    SteppedCopy(const std::string& requestLine, RunOptions options = {}) {
        std::string events = hook / "events", go = hook / "go";
        EXPECT_EQ(mkfifo(events.c_str(), 0666), 0);
        EXPECT_EQ(mkfifo(go.c_str(), 0666), 0);
        // mkfifo's mode is cut by the umask, so the modes are set again; a helper run as the
        // unprivileged user needs to open both FIFOs.
        for (const std::string& path : {hook.path(), events, go})
            chmod(path.c_str(), 0777);
        // Opened before the helper: it then neither waits for a reader nor for a writer.
        events_ = open(events.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Opened for both reading and writing, so the open does not wait for the helper, and a
        // write from next() always has a reader, even after the helper is gone.
        go_ = open(go.c_str(), O_RDWR | O_CLOEXEC);
        options.env["TAMBERWICK_COPY_STEP"] = hook.path();
        helper = std::make_unique<HelperProcess>(std::vector<std::string>{"copy"}, options);
        helper->write(requestLine);
    }
    // Runs before the members are destroyed, so a copy still held at a stage is let go before its
    // process object and the hook folder go away.
    ~SteppedCopy() {
        release();
        if (events_ >= 0) close(events_);
    }

    // The event the copy waits at now; no value when it ended (or after 30 s).
    std::optional<StepEvent> event() {
        for (auto deadline = std::chrono::steady_clock::now() + 30s;;) {
            // Looks at what was read earlier before it reads more, since one read can bring
            // several events or only part of one.
            auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                std::istringstream line(pending_.substr(0, newline));
                pending_.erase(0, newline + 1);
                StepEvent event;
                line >> event.stage >> event.kind >> event.bytes;
                // Takes the single space after the number, so that getline keeps the rest of the
                // line whole: "start file 0 final report.txt" gives the name "final report.txt".
                line.get();
                std::getline(line, event.name);
                return event;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            pollfd fd{events_, POLLIN, 0};
            // The short wait brings the loop back to its deadline ten times a second while the
            // copy is silent.
            if (poll(&fd, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = read(events_, buf, sizeof buf);
            if (n > 0) pending_.append(buf, static_cast<size_t>(n));
            // End of file only means that nobody has the FIFO open for writing at the moment. The
            // events are over only if the process has ended too; otherwise the loop goes on.
            if (n == 0 && helper->wait(0ms) >= 0) return std::nullopt;
        }
    }
    // Lets the copy go on from the event it waits at.
    void next() { EXPECT_EQ(::write(go_, "\n", 1), 1); }
    // Steps through the events until `wanted` holds for one (the copy then waits at it).
    std::optional<StepEvent> until(const std::function<bool(const StepEvent&)>& wanted) {
        while (auto e = event()) {
            // Returns without next(), so the copy stays held at this event and the test can act on
            // the tree in peace.
            if (wanted(*e)) return e;
            next();
        }
        return std::nullopt;
    }
    // Every event to the copy's end, letting it go on at each.
    std::vector<StepEvent> all() {
        std::vector<StepEvent> events;
        while (auto e = event()) {
            events.push_back(*e);
            next();
        }
        return events;
    }
    // Threads of the helper now.
    size_t threads() const {
        // /proc lists one folder for each thread of the process.
        return static_cast<size_t>(std::distance(
            fs::directory_iterator("/proc/" + std::to_string(helper->pid()) + "/task"),
            fs::directory_iterator()));
    }
    // Stops holding the copy: it runs on by itself.
    void release() {
        // Once the last writer is closed, the helper's reads of "go" give end of file instead of
        // waiting. The -1 makes repeated calls harmless, as from rest() and then the destructor.
        if (go_ >= 0) close(go_);
        go_ = -1;
    }
    // The reply lines up to the end line.
    std::vector<Json> rest() {
        // Has to come first: a copy that is still held would never get to its end line.
        release();
        std::vector<Json> lines;
        while (auto line = helper->readLine(30s)) {
            lines.push_back(Json::parse(*line));
            if (lines.back()["e"] == "end") break;
        }
        return lines;
    }

    // Declared before `helper`, so the folder with the FIFOs outlives the process object.
    TempDir hook;
    std::unique_ptr<HelperProcess> helper;

  private:
    int events_ = -1;
    int go_ = -1;
    // Bytes already read from the events FIFO but not yet handed out by event().
    std::string pending_;
};

auto startOf(const std::string& name) {
    return [name](const StepEvent& e) { return e.stage == "start" && e.name == name; };
}

// The entries of a folder, hidden ones included.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    // Folder order is not fixed, so the names are sorted to make the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Reports every open, read, write and change inside a folder (and of the folder itself) from now
// on: a link's target must see none of them.
class FolderWatch {
  public:
    explicit FolderWatch(const std::string& folder) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // inotify does not go down into subfolders: opening a nested folder is reported, but
        // reading a file inside it is not.
        inotify_add_watch(fd_, folder.c_str(), IN_ALL_EVENTS & ~IN_CLOSE_NOWRITE);
    }
    ~FolderWatch() { close(fd_); }
    int events() const {
        char buf[8192];
        int count = 0;
        // Reads until the queue is empty, so a second call counts only what has happened since.
        // The non-blocking descriptor ends the loop with an error instead of a wait.
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
            for (char* at = buf; at < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(at);
                count += 1;
                // Records differ in length: the fixed part is followed by `len` bytes of name.
                at += sizeof(inotify_event) + e->len;
            }
        }
        return count;
    }

  private:
    int fd_ = -1;
};

// A source tree for the swaps: src/shared/{a.txt, deeper/b.txt}, and the user's private folder
// that a link swapped in would lead to.
struct SwapTree {
    TempDir dir;
    SwapTree() {
        chmod(dir.path().c_str(), 0755);
        fs::create_directories(dir / "src/shared/deeper");
        makeFile(dir / "src/shared/a.txt", 10, 'a');
        makeFile(dir / "src/shared/deeper/b.txt", 10, 'b');
        fs::create_directories(dir / "private/deeper");
        // The private files have the same names and sizes as the shared ones but hold "s", so the
        // content of a copy shows which of them was read.
        makeFile(dir / "private/a.txt", 10, 's');
        makeFile(dir / "private/deeper/b.txt", 10, 's');
        fs::create_directories(dir / "out");
        // Gives the whole tree, private folder included, to the user that the helper runs as.
        // Permissions would therefore not stop it from following a swapped link; only the way it
        // opens things can.
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            chown(entry.path().c_str(), UNPRIVILEGED_UID, UNPRIVILEGED_UID);
        chmod((dir / "private").c_str(), 0700);
    }
    // Puts a link to `target` where `path` was (the original is kept aside as PATH.away).
    void swapForLink(const std::string& path, const std::string& target) {
        // Between the two calls nothing has this name. The tests swap while the copy is held, so
        // it does not see that moment.
        ASSERT_EQ(rename(path.c_str(), (path + ".away").c_str()), 0);
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    }
};

TEST(CopySwap, FolderSwappedAfterItWasListedIsStillReadThroughItsDescriptor) {
    // The user copies a shared folder; another user swaps a folder the copy is inside of for a link
    // to the user's private folder. The copy goes on reading what it opened.
    SwapTree tree;
    // Started after the tree is built, so making the private files is not counted.
    FolderWatch watch(tree.dir / "private");
    SteppedCopy copy(copyRequest({{tree.dir / "src", tree.dir / "out/copy"}}),
                     {.unprivileged = true});
    // Either entry may be listed first. Whichever it is, its start means that "shared" has already
    // been opened and listed.
    ASSERT_TRUE(copy.until([](const StepEvent& e) {
        return e.stage == "start" && (e.name == "a.txt" || e.name == "deeper");
    }));
    tree.swapForLink(tree.dir / "src/shared", tree.dir / "private");
    auto lines = copy.rest();
    // The original folder now has the name "shared.away", and reading goes on through the
    // descriptor opened earlier. Going by the path again would open the private folder and show up
    // here.
    EXPECT_EQ(watch.events(), 0) << "the link's target was read";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (Json{{"e", "end"}, {"done", 1}}));
    EXPECT_EQ(readFile(tree.dir / "out/copy/shared/a.txt"), std::string(10, 'a'));
    EXPECT_EQ(readFile(tree.dir / "out/copy/shared/deeper/b.txt"), std::string(10, 'b'));
}

TEST(CopySwap, EntrySwappedBetweenExaminingAndOpeningFailsTheItem) {
    // Once a link takes the place of a folder and once that of a file, each time to a private item
    // of the same kind and name.
    for (const char* swapped : {"deeper", "a.txt"}) {
        SwapTree tree;
        FolderWatch watch(tree.dir / "private");
        SteppedCopy copy(copyRequest({{tree.dir / "src", tree.dir / "out/copy"}}),
                         {.unprivileged = true});
        // At "start" the entry has been examined but not opened, which is exactly the gap that the
        // swap goes into.
        ASSERT_TRUE(copy.until(startOf(swapped)));
        tree.swapForLink(tree.dir / "src/shared/" + swapped,
                         tree.dir / "private/" + std::string(swapped));
        auto lines = copy.rest();
        ASSERT_FALSE(lines.empty());
        Json end = lines.back();
        EXPECT_EQ(end["path"], tree.dir / "src") << swapped;
        // A link where a file was: "too many levels of links"; where a folder was: "not a folder".
        std::string error = end.value("error", "");
        EXPECT_TRUE(error == std::strerror(ELOOP) || error == std::strerror(ENOTDIR)) << end;
        EXPECT_EQ(watch.events(), 0) << swapped << ": the link's target was read";
        // The whole item is taken back, the parts that were copied before the swap included.
        EXPECT_TRUE(fs::is_empty(tree.dir / "out")) << swapped;
    }
}

TEST(CopySwap, DestinationFolderSwappedForALinkIsNeverWrittenThrough) {
    // Run as root: the link leads into a folder of root's, which must stay as it was.
    SwapTree tree;
    fs::create_directories(tree.dir / "victim");
    chmod((tree.dir / "victim").c_str(), 0755);
    FolderWatch watch(tree.dir / "victim");
    SteppedCopy copy(copyRequest({{tree.dir / "src/shared", tree.dir / "out/copy"}}));
    // When b.txt starts, the "deeper" that will hold it already exists in the destination, so
    // there is something to swap.
    ASSERT_TRUE(copy.until(startOf("b.txt")));
    auto hidden = namesIn(tree.dir / "out");
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].substr(0, 6), ".copy.") << "built under a hidden name";
    // Replaces the half-built "deeper" by a link. The real one becomes "deeper.away" in the same
    // hidden folder, and so comes along when that gets its final name.
    tree.swapForLink(tree.dir / ("out/" + hidden[0] + "/deeper"), tree.dir / "victim");
    auto lines = copy.rest();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (Json{{"e", "end"}, {"done", 1}}));
    // Must be asked before the checks below, since is_empty() opens the folder and would itself be
    // counted.
    EXPECT_EQ(watch.events(), 0) << "the link's target was touched";
    EXPECT_EQ(readFile(tree.dir / "out/copy/deeper.away/b.txt"), std::string(10, 'b'));
    EXPECT_TRUE(fs::is_empty(tree.dir / "victim"));
    struct stat victim;
    ASSERT_EQ(stat((tree.dir / "victim").c_str(), &victim), 0);
    EXPECT_EQ(victim.st_mode & 07777, 0755u);
    // The source folder belongs to the unprivileged user. An owner carried over through the link
    // would have replaced root's 0 here.
    EXPECT_EQ(victim.st_uid, 0u);
}

TEST(CopySwap, FolderBuiltSwappedForALinkIsNotNamed) {
    SwapTree tree;
    fs::create_directories(tree.dir / "victim");
    SteppedCopy copy(copyRequest({{tree.dir / "src/shared", tree.dir / "out/copy"}}));
    ASSERT_TRUE(copy.until(startOf("b.txt")));
    auto hidden = namesIn(tree.dir / "out");
    ASSERT_EQ(hidden.size(), 1u);
    // This time the top of the copy is swapped, the hidden folder itself. Giving its name to
    // "copy" unchecked would put a link to "victim" there, so the run has to fail instead.
    tree.swapForLink(tree.dir / ("out/" + hidden[0]), tree.dir / "victim");
    auto lines = copy.rest();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["error"], "missing") << lines.back();
    // symlink_status looks at the name itself, so a link left there would count as existing even
    // if it led nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.dir / "out/copy")));
    EXPECT_TRUE(fs::is_empty(tree.dir / "victim"));
}

// ---- nothing partial, even after a kill ---------------------------------------------------------

TEST(CopyKill, KilledMidFileLeavesNothingUnderAFinalName) {
    struct Case {
        const char* item;  // what is copied: a file, or a folder holding files
        const char* file;  // the file the copy is killed in
        int64_t killAt;    // after this many bytes of it
    };
    // One file killed 8 MiB into its 20, one killed after its last byte but before it is done, and
    // one killed inside a folder that has not got its final name yet.
    for (const Case& c :
         {Case{"big", "big", 8 << 20}, Case{"small", "small", 5}, Case{"folder", "inside", 5}}) {
        TempDir dir;
        makeFile(dir / "big", 20 << 20);
        makeFile(dir / "small", 5);
        fs::create_directories(dir / "folder");
        makeFile(dir / "folder/first", 3);
        makeFile(dir / "folder/inside", 5);
        fs::create_directories(dir / "out");
        std::string to = dir / ("out/" + std::string(c.item));
        {
            // The inner block ends the stepped copy and closes its FIFOs before the folder is
            // looked at.
            SteppedCopy copy(copyRequest({{dir / c.item, to}}));
            ASSERT_TRUE(copy.until([&](const StepEvent& e) {
                return e.stage == "data" && e.name == c.file && e.bytes == c.killAt;
            })) << c.item;
            // SIGKILL cannot be caught, so no rollback runs. What is on disk at this moment stays
            // there, and it must not look like a finished copy.
            kill(copy.helper->pid(), SIGKILL);
            EXPECT_EQ(copy.helper->wait(), 128 + SIGKILL);
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(to))) << c.item;
        // Remains are allowed as long as their names begin with a dot, which keeps them apart from
        // the requested name.
        for (const std::string& name : namesIn(dir / "out"))
            EXPECT_EQ(name[0], '.') << c.item << ": " << name;
        // So a second copy is not told that the item exists.
        auto lines = runCopy(copyRequest({{dir / c.item, to}})).json();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), (Json{{"e", "end"}, {"done", 1}})) << c.item;
    }
}

TEST(CopyKill, StopSignalsCancelAndRollBack) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        TempDir dir;
        fs::create_directories(dir / "tree/sub");
        for (int i = 0; i < 5; ++i)
            makeFile(dir / ("tree/sub/f" + std::to_string(i)), 100);
        fs::create_directories(dir / "out");
        SteppedCopy copy(copyRequest({{dir / "tree", dir / "out/copy"}}));
        // Waits for the second finished entry, so there is something in place that the cancel has
        // to remove again.
        int done = 0;
        ASSERT_TRUE(
            copy.until([&](const StepEvent& e) { return e.stage == "done" && ++done == 2; }));
        // Sent while the copy is held; rest() then lets it go on, and it has to notice the signal
        // by itself.
        kill(copy.helper->pid(), sig);
        auto lines = copy.rest();
        ASSERT_GE(lines.size(), 2u) << strsignal(sig);
        EXPECT_EQ(lines.back(), (Json{{"e", "end"}, {"done", 0}, {"cancelled", true}}))
            << strsignal(sig);
        EXPECT_EQ(lines[lines.size() - 2]["e"], "progress");
        // A status of 0 means that the signal was handled: dying of SIGTERM would give 128 + 15 =
        // 143.
        EXPECT_EQ(copy.helper->wait(), 0) << strsignal(sig);
        EXPECT_TRUE(fs::is_empty(dir / "out")) << strsignal(sig);
    }
}

// ---- files whose stated size lies -----------------------------------------------------------

TEST(Copy, PseudoFilesAreCopiedToTheirRealEnd) {
    TempDir dir;
    // procfs states 0 bytes, sysfs 4096: both hold what reading them gives.
    for (const std::string& path : {std::string("/proc/version"), std::string("/proc/cpuinfo"),
                                    std::string("/sys/kernel/mm/transparent_hugepage/enabled"),
                                    std::string("/sys/devices/system/cpu/online")}) {
        struct stat st;
        // Not every kernel or container has all of these files; those that are absent are passed
        // over.
        if (stat(path.c_str(), &st) != 0) continue;
        std::string copy = dir / fs::path(path).filename().string();
        auto lines = runCopy(copyRequest({{path, copy}})).json();
        ASSERT_FALSE(lines.empty()) << path;
        EXPECT_EQ(lines.back(), (Json{{"e", "end"}, {"done", 1}})) << path;
        std::string expected = readFile(path);
        EXPECT_FALSE(expected.empty()) << path;
        EXPECT_EQ(readFile(copy), expected) << path;
        fs::remove(copy);
    }
    // "self" is whichever process opens it, so this content is the helper's own and cannot be
    // compared with a read from the test. Its beginning is checked instead, and that no NUL bytes
    // were added as filling.
    auto lines = runCopy(copyRequest({{"/proc/self/status", dir / "status"}})).json();
    ASSERT_FALSE(lines.empty());
    std::string status = readFile(dir / "status");
    EXPECT_EQ(status.substr(0, 5), "Name:") << status;
    EXPECT_EQ(status.find('\0'), std::string::npos);
}

// ---- reading ahead ---------------------------------------------------------------------------

bool operator==(const StepEvent& a, const StepEvent& b) {
    return a.stage == b.stage && a.kind == b.kind && a.bytes == b.bytes && a.name == b.name;
}

void makeTreeKind(const std::string& root, const std::string& kind) {
    fs::create_directories(root);
    if (kind == "deep") {
        std::string folder = root;
        // Sixty nested levels, each with one file, from 1 byte at the top to 5901 at the bottom.
        for (int depth = 0; depth < 60; ++depth) {
            folder += "/level" + std::to_string(depth);
            fs::create_directories(folder);
            makeFile(folder + "/file", static_cast<size_t>(depth * 100 + 1));
        }
    } else if (kind == "wide") {
        // The sizes run from 0 for f0 to 7787 for f599, so there is an empty file among them.
        for (int i = 0; i < 600; ++i)
            makeFile(root + "/f" + std::to_string(i), static_cast<size_t>(i * 13 % 9000));
        for (int d = 0; d < 20; ++d) {
            fs::create_directories(root + "/d" + std::to_string(d));
            for (int i = 0; i < 10; ++i)
                makeFile(root + "/d" + std::to_string(d) + "/g" + std::to_string(i), 100);
        }
    } else if (kind == "links") {
        fs::create_directories(root + "/folder");
        makeFile(root + "/folder/target", 10);
        symlink("folder/target", (root + "/to-file").c_str());
        symlink("folder", (root + "/to-folder").c_str());
        symlink("/nowhere", (root + "/dangling").c_str());
        // Leads out of the tree from within a subfolder, where following it would bring in the
        // content of /etc.
        symlink("/etc", (root + "/folder/outside").c_str());
    } else if (kind == "fifos") {
        fs::create_directories(root + "/in");
        mkfifo((root + "/pipe").c_str(), 0600);
        mkfifo((root + "/in/pipe").c_str(), 0644);
        makeFile(root + "/in/after", 10);
    } else if (kind == "sparse") {
        int fd = open((root + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        for (off_t at : {off_t(0), off_t(9) << 20, off_t(30) << 20})
            pwrite(fd, "data", 4, at);
        // Lengthens the file to 40 MiB, so that it ends in a hole. A copy that stopped at the last
        // data would be cut off just after 30 MiB.
        ftruncate(fd, off_t(40) << 20);
        close(fd);
        makeFile(root + "/after", 5);
    } else if (kind == "hardlinks") {
        // Three names for one file at three depths, so the copy has to remember the first until it
        // reaches the last.
        fs::create_directories(root + "/a/b");
        makeFile(root + "/one", 50);
        link((root + "/one").c_str(), (root + "/a/two").c_str());
        link((root + "/one").c_str(), (root + "/a/b/three").c_str());
        makeFile(root + "/a/other", 7);
    }
}

TEST(CopyReadAhead, ChangesNothingTheCopyDoes) {
    for (const char* kind : {"deep", "wide", "links", "fifos", "sparse", "hardlinks"}) {
        TempDir dir;
        makeTreeKind(dir / "src", kind);
        auto before = snapshotTree(dir / "src", true);
        std::vector<StepEvent> events[2];
        std::vector<Json> lines[2];
        for (int readAhead = 0; readAhead < 2; ++readAhead) {
            std::string to = dir / ("copy" + std::to_string(readAhead));
            RunOptions options;
            // Round 0 runs with the read-ahead switched off and round 1 with the default;
            // otherwise the two requests differ only in the destination's name.
            if (!readAhead) options.env["TAMBERWICK_COPY_READ_AHEAD"] = "0";
            SteppedCopy copy(copyRequest({{dir / "src", to}}), options);
            events[readAhead] = copy.all();
            for (const Json& line : copy.rest()) {
                // Progress lines depend on timing and may differ between two runs that copy the
                // same, so they are left out of the comparison.
                if (line["e"] != "progress") lines[readAhead].push_back(line);
            }
            auto diffs = treeDifferences(before, snapshotTree(to));
            EXPECT_TRUE(diffs.empty()) << kind << ::testing::PrintToString(diffs);
        }
        // Without this, two empty lists would compare as equal, and the test would pass even if
        // the step hook never reported anything.
        EXPECT_FALSE(events[1].empty()) << kind;
        EXPECT_TRUE(events[0] == events[1]) << kind;
        EXPECT_EQ(lines[0], lines[1]) << kind;
        if (std::string(kind) == "hardlinks") {
            // The comparison of the two rounds cannot see a link that both lost, so the inode
            // numbers in the second copy are compared directly.
            struct stat one, three;
            ASSERT_EQ(stat((dir / "copy1/one").c_str(), &one), 0);
            ASSERT_EQ(stat((dir / "copy1/a/b/three").c_str(), &three), 0);
            EXPECT_EQ(one.st_ino, three.st_ino);
        }
    }
}

TEST(CopyReadAhead, StopSignalWhileReadingAheadRollsBack) {
    TempDir dir;
    // 3000 files in 30 folders of 100, so that the read-ahead still has work left when the tenth
    // entry is done.
    for (int i = 0; i < 3000; ++i) {
        fs::create_directories(dir / ("tree/d" + std::to_string(i % 30)));
        makeFile(dir / ("tree/d" + std::to_string(i % 30) + "/f" + std::to_string(i)), 2000);
    }
    fs::create_directories(dir / "out");
    SteppedCopy copy(copyRequest({{dir / "tree", dir / "out/copy"}}));
    int done = 0;
    ASSERT_TRUE(copy.until([&](const StepEvent& e) { return e.stage == "done" && ++done == 10; }));
    // The next test counts two threads in a helper whose read-ahead has finished, so a third one
    // means that it is running now.
    EXPECT_GE(copy.threads(), 3u) << "no read-ahead running";
    kill(copy.helper->pid(), SIGTERM);
    auto lines = copy.rest();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (Json{{"e", "end"}, {"done", 0}, {"cancelled", true}}));
    EXPECT_EQ(copy.helper->wait(), 0);
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST(CopyReadAhead, TreeChangedAfterItWasReadAheadIsCopiedAsFound) {
    TempDir dir;
    fs::create_directories(dir / "src/a");
    fs::create_directories(dir / "src/b");
    for (int i = 0; i < 10; ++i)
        makeFile(dir / ("src/a/f" + std::to_string(i)), 300, 'a');
    for (int i = 0; i < 5; ++i)
        makeFile(dir / ("src/b/g" + std::to_string(i)), 300, 'b');
    makeFile(dir / "src/c.txt", 30, 'c');
    fs::create_directories(dir / "private");
    makeFile(dir / "private/secret", 30, 's');
    // A link that is there from the start, so the read-ahead passes it on its walk and must not
    // open what it leads to.
    symlink((dir / "private/secret").c_str(), (dir / "src/a/link-out").c_str());
    FolderWatch watch(dir / "private");
    SteppedCopy copy(copyRequest({{dir / "src", dir / "copy"}}));
    ASSERT_TRUE(copy.event());  // the item's start: the read-ahead began while it was measured
    // Wait for the read-ahead to have walked all of the tree: its thread ends then.
    for (int wait = 0; copy.threads() > 2 && wait < 3000; ++wait)
        std::this_thread::sleep_for(10ms);
    // The loop above gives up after about 30 seconds. Going on with the read-ahead still walking
    // would leave open whether it saw the tree before or after the changes below.
    ASSERT_EQ(copy.threads(), 2u) << "the read-ahead did not finish";
    // Three kinds of change after the read-ahead has passed: files that are gone, a file turned
    // into a link, and a folder turned into a link. Both links lead into the private folder.
    for (int i = 0; i < 3; ++i)
        fs::remove(dir / ("src/a/f" + std::to_string(i)));
    fs::remove(dir / "src/c.txt");
    ASSERT_EQ(symlink((dir / "private/secret").c_str(), (dir / "src/c.txt").c_str()), 0);
    fs::remove_all(dir / "src/b");
    ASSERT_EQ(symlink((dir / "private").c_str(), (dir / "src/b").c_str()), 0);
    // Taken after the changes and while the copy is still held, so it records the tree that the
    // copy will find. Content remembered from the read-ahead would show up as a difference.
    auto now = snapshotTree(dir / "src", true);
    auto lines = copy.rest();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (Json{{"e", "end"}, {"done", 1}}));
    // The watch sees the accesses of all processes, so a count of 0 also means that the snapshot
    // just taken did not follow the links.
    EXPECT_EQ(watch.events(), 0) << "something outside the tree was opened";
    auto diffs = treeDifferences(now, snapshotTree(dir / "copy"));
    EXPECT_TRUE(diffs.empty()) << ::testing::PrintToString(diffs);
}

}  // namespace
}  // namespace tw::test
