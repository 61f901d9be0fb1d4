// The order in which file-info asks: the metadata index first, then each content reader only for
// what is still missing, and never for a folder, a link or a missing file. The index and readers
// are fakes; the files are real, so that the type registry names their types.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>

#include <gtest/gtest.h>

#include "file_info_fakes.h"
#include "files/file_info.h"
#include "support/helper_process.h"

namespace tw::test {
namespace {

using platform::IndexedItem;
using platform::MediaFacts;

// Runs describeFile against a fake index and fake readers, then checks both the reply and how
// often each reader was asked. The files hold placeholder text, so sizes, durations and page
// counts can only come from the fakes, while the type comes from the real path. Tests set the
// answers first and call describe() after; the counters add up over the calls within a test. The
// last tests use describeFileWithin, which builds its readers through a factory and stops waiting
// for them at a time limit.
struct Probing : ::testing::Test {
    TempDir dir;
    FakeIndex index;
    FakeProbes probes;

    Json describe(const std::string& name) {
        std::string path = dir / name;
        // A file is made only for a name with a dot that does not exist yet, so a folder or link
        // the test made beforehand stays as it is.
        if (name.find('.') != std::string::npos && access(path.c_str(), F_OK) != 0) {
            writeFile(path, "contents");
        }
        return describeFile(path, index, probes);
    }
};

TEST_F(Probing, APortraitPhotoNotIndexedIsTurnedByItsOrientation) {
    probes.header = {4032, 3024, 6};
    Json reply = describe("photo.jpg");
    EXPECT_EQ(reply["width"], 3024);
    EXPECT_EQ(reply["height"], 4032);
    EXPECT_TRUE(reply["width"].is_number_integer());
    EXPECT_EQ(reply["type"], "public.jpeg");
    EXPECT_EQ(probes.headersRead, 1);
    EXPECT_EQ(probes.mediaOpened + probes.pdfsOpened, 0);
}

TEST_F(Probing, OrientationsOneToFourKeepTheStoredSize) {
    // These four only mirror or half turn the picture, so the sides are not swapped as they are
    // for 6.
    for (int64_t orientation : {1, 2, 3, 4}) {
        probes.header = {4032, 3024, orientation};
        Json reply = describe("photo.jpg");
        EXPECT_EQ(reply["width"], 4032) << orientation;
        EXPECT_EQ(reply["height"], 3024) << orientation;
    }
    // One side alone is no size: with the height unknown, the width is left out too.
    probes.header = {4032, std::nullopt, 6};
    EXPECT_FALSE(describe("photo.jpg").contains("width"));
}

TEST_F(Probing, AnIndexedSizeStopsTheHeaderRead) {
    // The header's 1 x 1 is a decoy that would show up in the reply if the file were read. The
    // fraction checks that an indexed size is passed on unrounded.
    index.answer = IndexedItem{.pixelWidth = 3024.5, .pixelHeight = 4032};
    probes.header = {1, 1, 1};
    Json reply = describe("photo.jpg");
    EXPECT_EQ(reply["width"], 3024.5);
    EXPECT_EQ(reply["height"], 4032.0);
    EXPECT_EQ(index.asked, 1);
    EXPECT_EQ(probes.headersRead, 0);
}

TEST_F(Probing, AnIndexedSizeCountsOnlyWhenBothArePositive) {
    probes.header = {640, 480, std::nullopt};
    // In turn: the height is missing, the width is zero, both are negative. Each time both sides
    // come from the header, so the indexed 10 is not paired with the header's 480.
    for (IndexedItem item :
         {IndexedItem{.pixelWidth = 10}, IndexedItem{.pixelWidth = 0, .pixelHeight = 5},
          IndexedItem{.pixelWidth = -3, .pixelHeight = -4}}) {
        index.answer = item;
        Json reply = describe("photo.png");
        EXPECT_EQ(reply["width"], 640);
        EXPECT_EQ(reply["height"], 480);
    }
    // One read for each of the three items.
    EXPECT_EQ(probes.headersRead, 3);
}

TEST_F(Probing, AMovieIndexedWithADurationIsOpenedOnlyForItsSize) {
    index.answer = IndexedItem{.duration = 12.5};
    probes.media = MediaFacts{99.0, -1080.0, 1920.0};  // turned a quarter: one side negative
    Json reply = describe("movie.mp4");
    // The indexed 12.5 wins over the 99 the reader gives, although the file had to be opened for
    // its size.
    EXPECT_EQ(reply["duration"], 12.5);
    EXPECT_EQ(reply["width"], 1080.0);
    EXPECT_EQ(reply["height"], 1920.0);
    EXPECT_EQ(probes.mediaOpened, 1);
    EXPECT_EQ(probes.headersRead, 0);
}

// An audio file has no size to look for, so with the duration known nothing is missing and the
// file stays closed.
TEST_F(Probing, AnAudioFileIndexedWithADurationIsNotOpened) {
    index.answer = IndexedItem{.duration = 180};
    probes.media = MediaFacts{1.0, std::nullopt, std::nullopt};
    Json reply = describe("song.mp3");
    EXPECT_EQ(reply["duration"], 180.0);
    EXPECT_EQ(probes.mediaOpened, 0);
}

TEST_F(Probing, TheMediaReaderFillsWhatItKnowsAndSkipsWhatIsNot) {
    struct Case {
        MediaFacts facts;
        std::optional<double> duration;
        std::optional<double> width;
    };
    // A duration counts only when finite and above zero. A size needs two usable sides, whose
    // signs are dropped: 320 x 0 gives none, while -320 x -240 gives 320 even though the duration
    // of -4 beside it is refused.
    const Case cases[] = {
        {{2.5, 320, 240}, 2.5, 320},
        {{0, 320, 0}, std::nullopt, std::nullopt},
        {{INFINITY, std::nullopt, 240}, std::nullopt, std::nullopt},
        {{NAN, -0.0, 240}, std::nullopt, std::nullopt},
        {{-4, -320, -240}, std::nullopt, 320},
    };
    for (const Case& c : cases) {
        probes.media = c.facts;
        Json reply = describe("movie.mov");
        EXPECT_EQ(reply.contains("duration"), c.duration.has_value()) << reply;
        if (c.duration) {
            EXPECT_EQ(reply["duration"], *c.duration);
        }
        EXPECT_EQ(reply.contains("width"), c.width.has_value()) << reply;
        if (c.width) {
            EXPECT_EQ(reply["width"], *c.width);
        }
    }
}

TEST_F(Probing, APdfIsOpenedOnlyWhenTheIndexLacksItsPages) {
    // A count of zero is an answer, not a gap, and must reach the reply.
    probes.pages = 0;
    EXPECT_EQ(describe("empty.pdf")["pages"], 0);
    EXPECT_EQ(probes.pdfsOpened, 1);
    index.answer = IndexedItem{.pageCount = 7};
    EXPECT_EQ(describe("empty.pdf")["pages"], 7.0);
    // Still 1 from the first call: the indexed 7 made a second opening needless.
    EXPECT_EQ(probes.pdfsOpened, 1);
}

TEST_F(Probing, FoldersLinksAndMissingFilesAreNeverOpened) {
    // Every reader has an answer ready, so a mistaken opening would show in the reply as well as
    // in the counters.
    probes.header = {1, 1, 1};
    probes.media = MediaFacts{1, 1, 1};
    probes.pages = 1;
    // The name claims a picture, so the type must come from what lies at the path, not from the
    // extension.
    ASSERT_EQ(mkdir((dir / "folder.jpg").c_str(), 0755), 0);
    writeFile(dir / "real.jpg", "x");
    ASSERT_EQ(symlink((dir / "real.jpg").c_str(), (dir / "link.jpg").c_str()), 0);
    Json folder = describe("folder.jpg");
    EXPECT_EQ(folder["type"], "public.folder");
    Json link = describe("link.jpg");
    EXPECT_EQ(link["type"], "public.symlink");
    // describe() would create the file, so the missing one is asked about directly.
    Json missing = describeFile(dir / "missing.mp4", index, probes);
    EXPECT_EQ(missing, (Json{{"ok", true}, {"inCloud", false}}));
    EXPECT_EQ(probes.headersRead + probes.mediaOpened + probes.pdfsOpened, 0);
}

TEST_F(Probing, TheLastUseIsGivenInMilliseconds) {
    index.answer = IndexedItem{.lastUsed = 1700000000.25};
    Json reply = describe("notes.txt");
    // Seconds times 1000, with the fraction kept: 1700000000.25 becomes 1700000000250.
    EXPECT_EQ(reply["lastUsed"], 1700000000250.0);
    EXPECT_EQ(reply["type"], "public.plain-text");
    EXPECT_EQ(probes.headersRead + probes.mediaOpened + probes.pdfsOpened, 0);
}

// Readers that answer only once the test lets them, as a reader still scanning a huge damaged file
// does not answer before the time limit.
struct StuckProbes : FakeProbes {
    std::shared_future<void> released;
    // A promise can be moved but not copied; sharing it lets the test's factory and these readers
    // hold the same one.
    std::shared_ptr<std::promise<void>> finished;

    StuckProbes(std::shared_future<void> release, std::shared_ptr<std::promise<void>> finish)
        : released(std::move(release)), finished(std::move(finish)) {}
    // The signal is the end of the readers themselves, not of one read. A promise can be set only
    // once, so each one serves a single StuckProbes.
    ~StuckProbes() override { finished->set_value(); }
    platform::ImageProperties pictureHeader(const std::string& path) override {
        // Once released, the call goes on to the fake's counting and answer, like a slow reader
        // that does finish.
        released.wait();
        return FakeProbes::pictureHeader(path);
    }
    std::optional<MediaFacts> mediaFacts(const std::string& path) override {
        released.wait();
        return FakeProbes::mediaFacts(path);
    }
    std::optional<int64_t> pdfPageCount(const std::string& path) override {
        released.wait();
        return FakeProbes::pdfPageCount(path);
    }
};

TEST_F(Probing, AReaderPastTheTimeLimitLeavesOutOnlyItsOwnFacts) {
    struct Case {
        const char* name;
        const char* type;
        const char* probed;  // the key only the stuck reader would give
    };
    for (const Case& c :
         {Case{"photo.jpg", "public.jpeg", "width"}, Case{"clip.mp4", "public.mpeg-4", "duration"},
          Case{"doc.pdf", "com.adobe.pdf", "pages"}}) {
        std::string path = dir / c.name;
        writeFile(path, "contents");
        // Both promises are made anew for each case, since neither can be set twice.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        auto finished = std::make_shared<std::promise<void>>();
        std::future<void> done = finished->get_future();
        Json reply = describeFileWithin(
            path,
            [released, finished] {
                auto stuck = std::make_unique<StuckProbes>(released, finished);
                stuck->header = {40, 30, 1};
                stuck->media = MediaFacts{2.5, 40, 30};
                stuck->pages = 3;
                auto fake = std::make_unique<FakeIndex>();
                // The index answers at once, so its last use must be in the reply even though the
                // content reader is stuck.
                fake->answer = IndexedItem{.lastUsed = 1700000000.25};
                return FileReaders{std::move(fake), std::move(stuck)};
            },
            std::chrono::milliseconds(300));
        EXPECT_EQ(reply["ok"], true) << c.name;
        EXPECT_EQ(reply["inCloud"], false) << c.name;
        // What was known without the stuck reader is kept: a timeout costs only the key in
        // `probed`, not the whole reply.
        EXPECT_EQ(reply["type"], c.type) << c.name << reply;
        EXPECT_TRUE(reply.contains("kind")) << c.name << reply;
        EXPECT_EQ(reply["lastUsed"], 1700000000250.0) << c.name << reply;
        EXPECT_FALSE(reply.contains(c.probed)) << c.name << reply;
        // The release must come before the wait, or the stuck reader would never end and neither
        // would the test.
        release.set_value();
        done.wait();  // the late reader has let go of everything the test lent it
    }
}

TEST_F(Probing, ReadersWithinTheTimeLimitGiveTheWholeReply) {
    std::string path = dir / "doc.pdf";
    writeFile(path, "contents");
    Json reply = describeFileWithin(
        path,
        [] {
            // These readers answer at once, so the limit of a minute is not reached and the page
            // count stands beside the type.
            auto probes = std::make_unique<FakeProbes>();
            probes->pages = 3;
            return FileReaders{std::make_unique<FakeIndex>(), std::move(probes)};
        },
        std::chrono::seconds(60));
    EXPECT_EQ(reply["pages"], 3) << reply;
    EXPECT_EQ(reply["type"], "com.adobe.pdf") << reply;
}

}  // namespace
}  // namespace tw::test

#if defined(__SANITIZE_ADDRESS__)
// GLib 2.74 loses a few bytes inside its MIME database (see src/main/apps_module.cpp).
extern "C" const char* __lsan_default_suppressions() {
    // The leak checker looks this function up by its plain C name and ignores leaks whose call
    // stack passes through a module matching the pattern.
    return "leak:libgio-2.0.so\n";
}
#endif
