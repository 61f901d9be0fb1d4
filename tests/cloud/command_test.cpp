// The cloud command end to end: the real helper making real placeholders local, from a source
// folder standing for the remote and from rclone's on-the-fly local remote.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "cloud_files.h"
#include "core/request.h"
#include "files/mount_guard.h"
#include "support/helper_process.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// rclone's configuration is the user's own; tests give it one that does not exist.
RunOptions cloudOptions(const TempDir& dir, std::map<std::string, std::string> env = {}) {
    RunOptions options;
    options.env = std::move(env);
    // Set after the caller's variables are moved in, so it replaces a value given in `env`.
    options.env["RCLONE_CONFIG"] = dir / "no-rclone.conf";
    return options;
}

// A running `cloud` service.
class CloudService {
  public:
    explicit CloudService(const RunOptions& options) : helper_({"cloud"}, options) {}

    // Sends one JSON object on its own line and does not wait, so a test can have several requests
    // under way before it reads the first reply.
    void request(const std::string& path, const std::string& op = "download") {
        helper_.write(Json{{"op", op}, {"path", path}}.dump() + "\n");
    }
    void writeRaw(const std::string& bytes) { helper_.write(bytes); }
    // No value means that no line came. A line that does not parse fails the test and also comes
    // back as no value, which ends the loops of the two functions below.
    std::optional<Json> next(std::chrono::milliseconds timeout = 60s) {
        auto line = helper_.readLine(timeout);
        if (!line) return std::nullopt;
        auto reply = parseRequest(*line);  // names may hold any bytes: read their escapes
        EXPECT_TRUE(reply) << *line;
        return reply;
    }
    // Lines until every path of `paths` has had its last line (done, error or noSpace); the lines
    // of each path in order.
    std::map<std::string, std::vector<Json>> untilSettled(const std::set<std::string>& paths) {
        std::map<std::string, std::vector<Json>> lines;
        std::set<std::string> open = paths;
        while (!open.empty()) {
            auto line = next();
            if (!line) {
                ADD_FAILURE() << "the service ended or went quiet";
                break;
            }
            std::string path = (*line)["path"];
            lines[path].push_back(*line);
            // A line with a fraction is progress; one without it settles its path. That is why
            // tests read the outcome from back(). Lines that arrive for a settled path are still
            // collected while another path is open.
            if (!line->contains("fraction")) open.erase(path);
        }
        return lines;
    }
    // The first line for `path` that reports progress past 0.
    void waitForProgress(const std::string& path) {
        // Lines read here are gone for a later untilSettled, which sees just what follows. A line
        // without a fraction fails the test, since the download would be over before the test
        // could act on it.
        while (auto line = next()) {
            ASSERT_EQ((*line)["path"], path) << replyText(*line);
            ASSERT_TRUE(line->contains("fraction")) << replyText(*line);
            if ((*line)["fraction"].get<double>() > 0) return;
        }
        FAIL() << "no progress for " << path;
    }
    HelperProcess& process() { return helper_; }

  private:
    HelperProcess helper_;
};

// The placeholder is as it was made: its attribute, its size, no data.
void expectUntouchedPlaceholder(const std::string& path, int64_t size, const std::string& source,
                                int64_t allocated) {
    EXPECT_EQ(sourceOf(path), source) << path;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_size, size) << path;
    // The caller passes the expected allocation because on some file systems the attribute itself
    // takes a block, so a placeholder without data need not show 0.
    EXPECT_EQ(allocatedBytes(path), allocated) << path;
}

// Follows one whole download and checks the progress lines, then the content and metadata of the
// file that took the placeholder's place, then the folder for leftovers.
TEST(CloudCommand, DownloadsFromASourceFolderWithThrottledProgress) {
    TempDir dir;
    const int64_t size = 200'000'000;
    std::string source = dir / "remote.bin", placeholder = dir / "report.bin";
    writeRandomFile(source, size);
    makePlaceholder(placeholder, size, source);
    // What the placeholder carries besides its source stays with the file.
    ASSERT_EQ(
        runProgram({"/usr/bin/setfattr", "-n", "user.xdg.tags", "-v", "work", placeholder}).status,
        0);
    ASSERT_EQ(chmod(placeholder.c_str(), 0640), 0);
    ASSERT_EQ(runProgram({"/usr/bin/touch", "-d", "2020-02-03 04:05:06", placeholder}).status, 0);

    CloudService cloud(cloudOptions(dir));
    cloud.request(placeholder);
    auto lines = cloud.untilSettled({placeholder})[placeholder];
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), (Json{{"path", placeholder}, {"done", true}}));
    // Starting below 0 lets a first report of 0 pass the step check: 0 - (-1) is 1. The loop
    // leaves out the last line, which is the `done` line and has no fraction. Steps of 0.01 from 0
    // to 1 allow about 101 reports at most, however many reads the copy takes.
    double last = -1;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        double fraction = lines[i]["fraction"];
        EXPECT_GE(fraction - last, 0.01) << "line " << i;  // each report moved by 0.01 at least
        EXPECT_LE(fraction, 1.0);
        last = fraction;
    }
    // The last progress line must say exactly 1, so a display that follows the fractions fills up
    // before `done` arrives.
    EXPECT_EQ(last, 1.0);

    EXPECT_TRUE(sameContent(placeholder, source));
    EXPECT_EQ(sourceOf(placeholder), std::nullopt);
    EXPECT_EQ(
        runProgram({"/usr/bin/getfattr", "--only-values", "-n", "user.xdg.tags", placeholder}).out,
        "work");
    // The output is the mode, a space and the modification time with fraction and zone. The first
    // 23 characters are 3 for the mode, 1 space and 19 for the time to the second.
    EXPECT_EQ(runProgram({"/usr/bin/stat", "-c", "%a %y", placeholder}).out.substr(0, 23),
              "640 2020-02-03 04:05:06");
    EXPECT_TRUE(leftTemporaryFiles(dir.path()).empty());

    // Local now: a new request answers at once.
    cloud.request(placeholder);
    EXPECT_EQ(cloud.next(), (Json{{"path", placeholder}, {"done", true}}));
}

TEST(CloudCommand, NewContentTakesNoPowersFromThePlaceholder) {
    TempDir dir;
    std::string source = dir / "tool", placeholder = dir / "tool-placeholder";
    const std::string script = "#!/bin/sh\necho hello\n";
    writeFile(source, script);
    makePlaceholder(placeholder, static_cast<int64_t>(script.size()), source);
    // 06755 is set-user-ID (04000) and set-group-ID (02000) on top of 0755. The plain permission
    // bits are expected to carry over to the downloaded file, the two set-ID bits and the
    // capability set next are not: new content from elsewhere must not run with rights given to
    // the old file.
    ASSERT_EQ(chmod(placeholder.c_str(), 06755), 0);
    // Setting a file capability takes privilege; where the test lacks it, this assertion fails the
    // test rather than skipping it.
    ASSERT_EQ(runProgram({"/usr/sbin/setcap", "cap_net_raw+ep", placeholder}).status, 0);

    CloudService cloud(cloudOptions(dir));
    cloud.request(placeholder);
    EXPECT_EQ(cloud.untilSettled({placeholder})[placeholder].back(),
              (Json{{"path", placeholder}, {"done", true}}));
    EXPECT_EQ(runProgram({"/usr/bin/stat", "-c", "%a", placeholder}).out, "755\n");
    // getcap prints nothing for a file without capabilities, so empty output is the proof here.
    EXPECT_EQ(runProgram({"/usr/sbin/getcap", placeholder}).out, "");
    EXPECT_EQ(readFile(placeholder), readFile(source));
}

// An rclone that notes each run before doing the work.
struct CountingRclone {
    explicit CountingRclone(const TempDir& dir) : folder(dir / "bin"), log(dir / "rclone-runs") {
        mkdir(folder.c_str(), 0755);
        // The shell writes its own process ID and then turns into rclone by exec, which keeps that
        // ID. Each number in the log is therefore the ID of a real rclone process, and the
        // arguments and exit status pass through unchanged.
        writeFile(folder + "/rclone",
                  "#!/bin/sh\necho $$ >> '" + log + "'\nexec /usr/bin/rclone \"$@\"\n");
        chmod((folder + "/rclone").c_str(), 0755);
    }
    // The folder goes in front, so a search of PATH finds the script before an installed rclone;
    // the rest of PATH stays in use for other programs.
    std::string path() const { return folder + ":" + getenv("PATH"); }
    // Before the first run there is no log, and the stream then yields nothing, so the list is
    // empty.
    std::vector<pid_t> runs() const {
        std::vector<pid_t> pids;
        std::ifstream in(log);
        for (pid_t pid; in >> pid;)
            pids.push_back(pid);
        return pids;
    }
    std::string folder, log;
};

// Three requests reach one file, two by the same path and one by another spelling. They must share
// a single rclone run, yet each spelling gets replies under the path it was asked with.
TEST(CloudCommand, DownloadsWithRcloneOnceForTwoRequestsOfOneFile) {
    TempDir dir;
    const int64_t size = 48'000'000;
    std::string source = dir / "remote.bin";
    writeRandomFile(source, size, 7);
    mkdir((dir / "sub").c_str(), 0755);
    std::string placeholder = dir / "sub/photo.raw";
    makePlaceholder(placeholder, size, ":local:" + source);
    CountingRclone rclone(dir);

    CloudService cloud(cloudOptions(dir, {{"PATH", rclone.path()}}));
    std::string otherName = dir / "sub//photo.raw";  // another path to the same file
    cloud.request(placeholder);
    cloud.request(placeholder);
    cloud.request(otherName);
    // The argument is a set, so the repeated path is settled by its first final line and this does
    // not wait for a second one.
    auto lines = cloud.untilSettled({placeholder, otherName});
    EXPECT_EQ(lines[placeholder].back(), (Json{{"path", placeholder}, {"done", true}}));
    EXPECT_EQ(lines[otherName].back(), (Json{{"path", otherName}, {"done", true}}));
    EXPECT_EQ(rclone.runs().size(), 1u);
    EXPECT_TRUE(sameContent(placeholder, source));
    EXPECT_EQ(sourceOf(placeholder), std::nullopt);
    EXPECT_TRUE(leftTemporaryFiles(dir / "sub").empty());
}

// Slow downloads (a bandwidth limit), so that the test can act while they run.
class SlowDownload : public ::testing::TestWithParam<bool> {
  protected:
    // 24 MiB, three times the limit value of 8 MiB passed below.
    static constexpr int64_t SIZE = 24 << 20;
    void SetUp() override {
        writeRandomFile(source, SIZE, 3);
        // The same local file is named either directly or through rclone's local remote, so each
        // test of this fixture covers both ways of downloading.
        sourceValue = GetParam() ? ":local:" + source : source;
        makePlaceholder(placeholder, SIZE, sourceValue);
        // Measured before the service starts, as the figure the placeholder must still show after
        // a failed or stopped download.
        allocated = allocatedBytes(placeholder);
        cloud = std::make_unique<CloudService>(
            cloudOptions(dir, {{"TAMBERWICK_CLOUD_BWLIMIT", std::to_string(8 << 20)}}));
        cloud->request(placeholder);
        // Returns once some data has arrived, so each test body starts in the middle of a
        // download.
        cloud->waitForProgress(placeholder);
    }
    // The order of the members matters. `dir` comes first because the paths after it are built
    // from it, and `cloud` comes last so that it is destroyed first, while the folder it works in
    // still exists.
    TempDir dir;
    std::string source = dir / "remote.bin", placeholder = dir / "movie.mkv";
    std::string sourceValue;
    int64_t allocated = 0;
    std::unique_ptr<CloudService> cloud;
};

TEST_P(SlowDownload, SourceGoneMidwayIsAnErrorAndKeepsThePlaceholder) {
    // Removing the name does not stop a process that has the file open from reading it to its end.
    // The expected error therefore needs the download to notice that the source's name is gone.
    ASSERT_EQ(unlink(source.c_str()), 0);
    auto lines = cloud->untilSettled({placeholder})[placeholder];
    ASSERT_TRUE(lines.back().contains("error")) << replyText(lines.back());
    // rclone may notice first, with its own words.
    if (!GetParam()) {
        EXPECT_NE(lines.back()["error"].get<std::string>().find("went away"), std::string::npos)
            << replyText(lines.back());
    }
    expectUntouchedPlaceholder(placeholder, SIZE, sourceValue, allocated);
    EXPECT_TRUE(leftTemporaryFiles(dir.path()).empty());
}

TEST_P(SlowDownload, SourceCutShortMidwayIsAnErrorAndKeepsThePlaceholder) {
    // The source now ends at 12 MiB while the placeholder still states 24 MiB, so a copy that
    // simply stopped at the end of the file would be half the promised size.
    ASSERT_EQ(truncate(source.c_str(), SIZE / 2), 0);
    auto lines = cloud->untilSettled({placeholder})[placeholder];
    ASSERT_TRUE(lines.back().contains("error")) << replyText(lines.back());
    expectUntouchedPlaceholder(placeholder, SIZE, sourceValue, allocated);
    EXPECT_TRUE(leftTemporaryFiles(dir.path()).empty());
}

TEST_P(SlowDownload, EndOfInputEndsAtOnceAndLeavesThePlaceholder) {
    // Closing the input is the normal way to stop the service: it must exit with status 0 within
    // 10 seconds, without finishing the download under way.
    cloud->process().closeInput();
    EXPECT_EQ(cloud->process().wait(10s), 0);
    EXPECT_EQ(cloud->next(1s), std::nullopt);  // no line after the input ended
    expectUntouchedPlaceholder(placeholder, SIZE, sourceValue, allocated);
    EXPECT_TRUE(leftTemporaryFiles(dir.path()).empty());
    // Nothing finishes the download later on.
    std::this_thread::sleep_for(500ms);
    // A download process that outlived the service would show up here, by a temporary file or by a
    // placeholder that lost its attribute.
    EXPECT_TRUE(leftTemporaryFiles(dir.path()).empty());
    EXPECT_EQ(sourceOf(placeholder), sourceValue);
}

TEST_P(SlowDownload, EndingSignalEndsLikeTheEndOfInput) {
    ASSERT_EQ(kill(cloud->process().pid(), SIGTERM), 0);
    // Status 0 is what the end of input gives too, so the signal has to lead to an orderly exit
    // that also removes the temporary file.
    EXPECT_EQ(cloud->process().wait(10s), 0);
    EXPECT_EQ(cloud->next(1s), std::nullopt);
    expectUntouchedPlaceholder(placeholder, SIZE, sourceValue, allocated);
    EXPECT_TRUE(leftTemporaryFiles(dir.path()).empty());
}

TEST_P(SlowDownload, AFileSavedOverThePlaceholderMeanwhileIsKept) {
    std::string saved = dir / "saved";
    writeFile(saved, "the user's own work");
    // The rename swaps in another file under the same name in one step. That file has no source
    // attribute, so the path now counts as local and the request is answered with `done`, although
    // the downloaded content was not used.
    ASSERT_EQ(rename(saved.c_str(), placeholder.c_str()), 0);
    auto lines = cloud->untilSettled({placeholder})[placeholder];
    EXPECT_EQ(lines.back(), (Json{{"path", placeholder}, {"done", true}}));
    // The download ends on its own a little later and must not replace that file.
    for (int i = 0; i < 100 && !leftTemporaryFiles(dir.path()).empty(); ++i)
        std::this_thread::sleep_for(100ms);
    // The loop above waits up to about 10 seconds for the temporary file to go. These further
    // seconds leave room for a late replacement, which the content check would then catch.
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(readFile(placeholder), "the user's own work");
    EXPECT_TRUE(leftTemporaryFiles(dir.path()).empty());
}

// Bool() yields false and true, so the fixture's five tests run once for a plain source path and
// once for rclone. The names keep the two apart in the test list.
INSTANTIATE_TEST_SUITE_P(FromFileAndRclone, SlowDownload, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "rclone" : "file"; });

// Covers the two moments at which room can be lacking. When it is short at the time of the
// request, the answer is `noSpace` with figures; when it runs out during the download, the answer
// is an error with the system's text.
TEST(CloudCommand, TooLittleRoomAnswersNoSpaceAndARaceForRoomAnError) {
    TempDir dir;
    TmpfsMount volume(dir / "volume");  // 16 MiB
    if (!volume.mounted()) GTEST_SKIP() << "no right to mount a file system here";
    std::string big = dir / "volume/big", source = dir / "source";
    // This works on a 16 MiB volume because the file is all hole. The source need not exist: the
    // reply expected is about room, so room has to be checked before the source is missed.
    makePlaceholder(big, 100'000'000, "/anywhere");
    // Prints the free blocks open to ordinary users and the block size; their product is the
    // `free` value expected below. It is taken after `big` is made, and `fits` adds no data
    // blocks, so the figure still holds at the request.
    RunResult df = runProgram({"/usr/bin/stat", "-f", "-c", "%a %S", dir / "volume"});
    int64_t blocks = 0, blockSize = 0;
    ASSERT_EQ(sscanf(df.out.c_str(), "%ld %ld", &blocks, &blockSize), 2);

    const int64_t size = 12 << 20;
    writeRandomFile(source, size);
    std::string fits = dir / "volume/fits";
    makePlaceholder(fits, size, source);

    CloudService cloud(cloudOptions(dir, {{"TAMBERWICK_CLOUD_BWLIMIT", std::to_string(4 << 20)}}));
    cloud.request(big);
    EXPECT_EQ(cloud.next(), (Json{{"path", big},
                                  {"noSpace", true},
                                  {"need", 100'000'000},
                                  {"free", blocks * blockSize}}));
    EXPECT_EQ(sourceOf(big), "/anywhere");

    // Room when asked, taken by another program during the download.
    cloud.request(fits);
    cloud.waitForProgress(fits);
    // 12 MiB for the download and 7 MiB for this file make 19 MiB on a 16 MiB volume, so the
    // writes must run out of room although the check at the start passed.
    std::string filler(7 << 20, 'f');
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the test waits for the outcome.
    std::ofstream(dir / "volume/filler") << filler;
    auto lines = cloud.untilSettled({fits})[fits];
    ASSERT_TRUE(lines.back().contains("error")) << replyText(lines.back());
    EXPECT_NE(lines.back()["error"].get<std::string>().find(strerror(ENOSPC)), std::string::npos)
        << replyText(lines.back());
    // The expected allocation can be a plain 0 here because tmpfs counts no blocks for the
    // attribute.
    expectUntouchedPlaceholder(fits, size, source, 0);
    EXPECT_TRUE(leftTemporaryFiles(dir / "volume").empty());
}

// Sends a mix of junk lines, faulty placeholders and paths that are no placeholders to one
// service, then checks that each path got its own answer and that nothing on disk changed.
TEST(CloudCommand, BadRequestsAndBadPlaceholdersGetClearAnswers) {
    TempDir dir;
    std::string local = dir / "local.txt";
    writeFile(local, "local data");
    std::string fifo = dir / "a-fifo", marker = dir / "command-ran";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: opening it plainly would block
    std::string another = dir / "another-placeholder";
    // A valid placeholder that is not requested itself; it serves as the source of the `chained`
    // case.
    makePlaceholder(another, 10, local);

    // `name` is both the label and the file name inside the folder. The default size of 10 is the
    // length of "local data", so a case fails for its own reason and not for a size mismatch,
    // unless it sets another size.
    struct Case {
        std::string name;
        std::string source;
        std::string answerHolds;
        int64_t size = 10;
    };
    std::string self = dir / "self";
    std::string selfLink = dir / "link-to-self-by-link";
    // The link is made before its target exists. The `self-by-link` case later creates that target
    // as a placeholder whose source is this link, so the source leads back to the placeholder by a
    // different name.
    ASSERT_EQ(symlink((dir / "self-by-link").c_str(), selfLink.c_str()), 0);
    // The sizes 4096 and 0 for the /sys and /proc entries are what stat reports for such files, so
    // a comparison of sizes would not refuse them. The last case names an rclone option that runs
    // a command; if it ran, it would create `marker`.
    const Case cases[] = {
        {"empty", "", "names no source"},
        {"garbage", "\x01\x02 z\xff", "is not an absolute path, a file URL or an rclone remote"},
        {"relative", "docs/a.pdf", "is not an absolute path, a file URL or an rclone remote"},
        {"self", self, "names itself"},
        {"self-by-link", selfLink, "names itself"},
        {"self-by-url", "file://" + dir / "self-by-url", "names itself"},
        {"self-by-rclone", ":local:" + dir / "self-by-rclone", "names itself"},
        {"chained", another, "is itself a placeholder"},
        {"fifo", fifo, "is not a file"},
        {"fifo-by-rclone", ":local:" + fifo, "is not a file"},
        {"device", "/dev/zero", "is not a file"},
        {"kernel-setting", "/sys/kernel/mm/transparent_hugepage/enabled", "is not a file", 4096},
        {"process-file", "/proc/self/status", "is not a file", 0},
        {"folder", dir.path(), "is not a file"},
        {"missing", dir / "nowhere", std::string("can't be read: ") + strerror(ENOENT)},
        {"wrong-size", local, "holds 10 bytes, not the 999 bytes", 999},
        {"other-computer", "file://server/share/a", "another computer"},
        {"unknown-remote", "nosuchremote:a/b", "didn't find section in config file"},
        {"unsafe-option",
         ":webdav,url='http://127.0.0.1:9',bearer_token_command='touch " + marker + "':a",
         "\"bearer_token_command\""},
    };
    CloudService cloud(cloudOptions(dir));
    // Lines that are no requests get no answer.
    cloud.writeRaw("\n junk\n[1,2]\n\"text\"\n{\"op\":\"download\"}\n{\"path\":\"" + local +
                   "\"}\n{\"op\":1,\"path\":\"" + local + "\"}\n{\"op\":\"upload\",\"path\":\"" +
                   local + "\"}\n{\"op\":\"download\",\"path\":\"" + dir.path() +
                   "/a\\u0000b\"}\n{\"op\":\"download\",\"path\":[\"" + local + "\"]}\n");
    std::set<std::string> paths;
    std::map<std::string, int64_t> allocated;
    for (const Case& c : cases) {
        std::string path = dir / c.name;
        makePlaceholder(path, c.size, c.source);
        // Taken before the request, so that the later comparison is with the placeholder as it was
        // made.
        allocated[path] = allocatedBytes(path);
        cloud.request(path);
        paths.insert(path);
    }
    // Not placeholders: a folder, a link to a placeholder, nothing at all.
    std::string link = dir / "link-to-placeholder";
    ASSERT_EQ(symlink((dir / "empty").c_str(), link.c_str()), 0);
    // None of these carries a source attribute of its own. The link shows that requests do not
    // follow links: its target `empty` gets an error, while the link is answered with `done`.
    for (const std::string& path : {dir.path(), link, dir / "nothing", local}) {
        cloud.request(path);
        paths.insert(path);
    }
    auto lines = cloud.untilSettled(paths);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / c.name;
        const Json& answer = lines[path].back();  // after a fraction 0 when the download began
        ASSERT_TRUE(answer.contains("error")) << replyText(answer);
        EXPECT_NE(answer["error"].get<std::string>().find(c.answerHolds), std::string::npos)
            << replyText(answer);
        expectUntouchedPlaceholder(path, c.size, c.source, allocated[path]);
    }
    // The whole list is compared, so a progress line or a second reply for one of these paths
    // fails the test. `local` is also named in several of the junk lines, and a reply to one of
    // those could show here.
    for (const std::string& path : {dir.path(), link, dir / "nothing", local})
        EXPECT_EQ(lines[path], std::vector<Json>{Json({{"path", path}, {"done", true}})});
    // A reply for any other path would have added an entry to the map. The lookups above add none,
    // because each uses a path that is in `paths`.
    EXPECT_EQ(lines.size(), paths.size());  // nothing for the lines that were no requests
    EXPECT_EQ(sourceOf(dir / "empty"), "");
    EXPECT_EQ(access(marker.c_str(), F_OK), -1);  // the placeholder's command never ran
    EXPECT_TRUE(leftTemporaryFiles(dir.path()).empty());
    EXPECT_EQ(readFile(local), "local data");
}

TEST(CloudCommand, MissingRcloneIsADownloadError) {
    TempDir dir;
    std::string placeholder = dir / "p";
    makePlaceholder(placeholder, 5, "drive:a");
    // PATH names just a folder that was not created, so a search for rclone finds nothing. The
    // source has the form of a named rclone remote and cannot be read without that program; the
    // placeholder must keep its attribute for a later try.
    CloudService cloud(cloudOptions(dir, {{"PATH", dir / "empty-bin"}}));
    cloud.request(placeholder);
    Json answer = cloud.untilSettled({placeholder})[placeholder].back();
    ASSERT_TRUE(answer.contains("error")) << replyText(answer);
    EXPECT_NE(answer["error"].get<std::string>().find("rclone program"), std::string::npos)
        << replyText(answer);
    EXPECT_EQ(sourceOf(placeholder), "drive:a");
}

}  // namespace
}  // namespace tw::test
