// Which libraries a fixture request loads: PNG and plain PDF need none of the heavy encoders, which
// are opened from beside the helper only for the formats that need them.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture_support.h"

namespace tw::test {
namespace {

using namespace fixture;

// The shared objects the dynamic loader opened while the helper ran `request` (it names each
// one in a "file=" line of its own log).
std::string loadedObjects(const Json& request) {
    auto run =
        runHelper({"ocr-fixture"}, {.input = request.dump(), .env = {{"LD_DEBUG", "files"}}});
    EXPECT_EQ(run.lines(), std::vector<std::string>{OK.dump()}) << request;
    std::string loaded = run.loadedObjects();
    EXPECT_NE(loaded.find("libcairo"), std::string::npos) << "the loader's log was not read";
    return loaded;
}

TEST(FixtureLoading, EachRequestLoadsOnlyTheEncodersItsFormatNeeds) {
    TempDir dir;
    struct Case {
        Json changes;
        bool pictureEncoder;  // libvips and exiv2
        bool pdfRewriter;     // qpdf
    };
    const Case cases[] = {
        {{{"out", dir / "a.png"}}, false, false},
        {{{"out", dir / "b.png"}, {"orientation", 6}}, false, false},
        {{{"out", dir / "c.pdf"}, {"format", "pdf"}}, false, false},
        {{{"out", dir / "d.jpeg"}, {"format", "jpeg"}}, true, false},
        {{{"out", dir / "e.tiff"}, {"format", "tiff"}}, true, false},
        {{{"out", dir / "f.pdf"}, {"format", "pdf"}, {"password", "secret"}}, false, true},
    };
    for (const Case& c : cases) {
        Json request = {{"pages", List({page({"Loaded"})})}};
        request.update(c.changes);
        std::string loaded = loadedObjects(request);
        // Only a HEIC loads libheif (not tried here: encoding one takes seconds).
        EXPECT_EQ(loaded.find("libheif"), std::string::npos) << request;
        for (const char* library : {"libvips", "libexiv2", "tamberwick-picencode"}) {
            EXPECT_EQ(loaded.find(library) != std::string::npos, c.pictureEncoder)
                << library << " for " << request;
        }
        for (const char* library : {"libqpdf", "tamberwick-pdffinish"}) {
            EXPECT_EQ(loaded.find(library) != std::string::npos, c.pdfRewriter)
                << library << " for " << request;
        }
    }
}

// A helper installed without the encoders' shared objects writes what it can without them and
// refuses the rest cleanly, leaving what was at the path.
TEST(FixtureLoading, MissingEncodersAnswerCannotWriteAndLeaveThePathAlone) {
    TempDir bin, dir;
    std::filesystem::path built = std::filesystem::path(helperPath()).parent_path();
    for (const char* program : {"tamberwick-helper", "tamberwick-helper-fixture"}) {
        std::filesystem::copy_file(built / program, bin / program);
    }
    struct Case {
        Json changes;
        const char* error;  // null: written
    };
    const Case cases[] = {
        {{{"format", "png"}, {"orientation", 3}}, nullptr},
        {{{"format", "pdf"}}, nullptr},
        {{{"format", "jpeg"}}, "cannot-write"},
        {{{"format", "heic"}}, "cannot-write"},
        {{{"format", "tiff"}}, "cannot-write"},
        {{{"format", "gif"}}, "cannot-write"},
        {{{"format", "pdf"}, {"password", "secret"}}, "cannot-write"},
        {{{"format", "pdf"}, {"pages", List({{{"rotate", 90}}})}}, "cannot-write"},
    };
    for (const Case& c : cases) {
        std::string out = dir / "out";
        writeFile(out, "earlier contents");
        Json request = {{"out", out}, {"pages", List({page({"Alone"})})}};
        request.update(c.changes);
        auto run =
            runProgram({bin / "tamberwick-helper", "ocr-fixture"}, {.input = request.dump()});
        EXPECT_EQ(run.status, 0);
        Json expected = c.error != nullptr ? failure(c.error) : OK;
        EXPECT_EQ(run.lines(), std::vector<std::string>{expected.dump()}) << request;
        bool kept = readFile(out) == "earlier contents";
        EXPECT_EQ(kept, c.error != nullptr) << request;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << request;
    }
}

}  // namespace
}  // namespace tw::test
