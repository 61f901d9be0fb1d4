// The commands that read files refuse a placeholder as "in-cloud" and read it once the cloud
// command has made it local.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cloud_files.h"
#include "core/messages.h"
#include "support/helper_process.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// Checks with real helper processes that the waveform and ocr commands refuse a placeholder and
// read the same path once it has been downloaded. SetUp() creates the sources in a `remote` folder
// and a placeholder for each in `dir`, stating the size that sizeOf() measured, or -1 if stat
// fails. Each test expects the refusal first, then calls download(), then runs the reader again.
int64_t sizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Runs `cloud` until it has answered for `path`; returns its last line.
Json download(const std::string& path) {
    HelperProcess cloud({"cloud"});
    cloud.write(Json{{"op", "download"}, {"path", path}}.dump() + "\n");
    Json last;
    // Lines with a fraction are progress, and the first one without ends the loop. If readLine()
    // yields nothing, the last progress line or a null Json is returned, which fails the caller's
    // comparison.
    while (auto line = cloud.readLine(60s)) {
        last = Json::parse(*line);
        if (!last.contains("fraction")) break;
    }
    // Ends the requests before wait(), so that a command still reading its input does not hold up
    // the test.
    cloud.closeInput();
    EXPECT_EQ(cloud.wait(), 0);
    return last;
}

class ReadersOfPlaceholders : public ::testing::Test {
  protected:
    void SetUp() override {
        // Has to come first, since ffmpeg does not create the folder of its output.
        mkdir(remote.c_str(), 0755);
        RunResult sound = runProgram({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                      "sine=frequency=440:duration=2", "-y", remote + "/song.wav"});
        ASSERT_EQ(sound.status, 0) << sound.err;
        RunResult page = runHelper(
            {"ocr-fixture"},
            {.input = Json{{"out", remote + "/page.png"},
                           {"pages", {{{"lines", {{{"text", "Clouds over the harbour"}}}}}}}}
                          .dump()});
        ASSERT_EQ(page.out, "{\"ok\":true}\n") << page.err;
        // Runs after both sources are written, because the placeholders take their sizes from
        // them.
        for (const char* name : {"song.wav", "page.png"})
            makePlaceholder(dir / name, sizeOf(remote + "/" + name), remote + "/" + name);
    }
    TempDir dir;
    // Built from `dir`, so it must stay declared after it.
    std::string remote = dir / "remote";
};

const Json IN_CLOUD = {{"ok", false}, {"error", "in-cloud"}, {"message", MESSAGE_IN_CLOUD}};

TEST_F(ReadersOfPlaceholders, WaveformAnswersInCloudThenReadsTheDownload) {
    std::string song = dir / "song.wav", link = dir / "song-link.wav";
    // The link leads to the placeholder, so the refusal is also checked for a path that only
    // reaches one indirectly.
    ASSERT_EQ(symlink(song.c_str(), link.c_str()), 0);
    for (const std::string& path : {song, link}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(runHelper({"waveform", path, "--buckets", "20"}).json(),
                  std::vector<Json>{IN_CLOUD});
    }
    EXPECT_EQ(download(song), (Json{{"path", song}, {"done", true}}));
    auto reply = runHelper({"waveform", song, "--buckets", "20"}).json();
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0]["ok"], true) << reply[0].dump();
    // The same envelope as the source's, and sound (a placeholder would read as silence).
    auto fromSource = runHelper({"waveform", remote + "/song.wav", "--buckets", "20"}).json();
    ASSERT_EQ(fromSource.size(), 1u);
    EXPECT_EQ(reply[0]["peaks"], fromSource[0]["peaks"]);
    EXPECT_GT(reply[0]["peaks"][10].get<int>(), 1000);
}

TEST_F(ReadersOfPlaceholders, OcrAnswersInCloudThenReadsTheDownload) {
    std::string page = dir / "page.png";
    EXPECT_EQ(runHelper({"ocr", page}).json(), std::vector<Json>{IN_CLOUD});
    EXPECT_EQ(download(page), (Json{{"path", page}, {"done", true}}));
    auto reply = runHelper({"ocr", page}).json();
    ASSERT_EQ(reply.size(), 1u);
    // Asserted, not just expected, because the checks below index into the lines of a successful
    // reply.
    ASSERT_EQ(reply[0]["ok"], true) << reply[0].dump();
    ASSERT_EQ(reply[0]["lines"].size(), 1u) << reply[0].dump();
    EXPECT_EQ(reply[0]["lines"][0]["text"], "Clouds over the harbour");
}

}  // namespace
}  // namespace tw::test
