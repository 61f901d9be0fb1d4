// image-info agrees with exiftool on which private metadata a picture carries.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "image_files.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// What exiftool finds, by the rules image-info applies: location is any GPS tag (in EXIF or XMP);
// details are a maker note, IPTC, Photoshop resources, auxiliary EXIF, an identifying first-
// directory tag, an EXIF tag other than the pixel size and colour space, or an XMP property other
// than those that only describe the pixels or the user's rating.
struct Found {
    bool location = false;
    bool details = false;
};

Found whatExiftoolFinds(const std::string& path) {
    static const std::set<std::string> IDENTIFYING = {
        "Make", "Model", "Artist", "HostComputer", "Software", "ImageDescription", "Copyright"};
    static const std::set<std::string> EXIF_KEPT = {"ExifImageWidth", "ExifImageHeight",
                                                    "ColorSpace"};
    static const std::set<std::string> XMP_KEPT = {
        "XMP-x:XMPToolkit",     "XMP-tiff:Orientation",    "XMP-tiff:XResolution",
        "XMP-tiff:YResolution", "XMP-tiff:ResolutionUnit", "XMP-tiff:ImageWidth",
        "XMP-tiff:ImageHeight", "XMP-exif:ExifImageWidth", "XMP-exif:ExifImageHeight",
        "XMP-exif:ColorSpace",  "XMP-dc:Format",           "XMP-xmp:Rating",
        "XMP-xmp:Label"};
    // Photoshop's checksum of the IPTC block and its thumbnail describe other blocks.
    static const std::set<std::string> PHOTOSHOP_DERIVED = {"IPTCDigest", "PhotoshopThumbnail",
                                                            "PhotoshopFormat", "PhotoshopQuality"};
    Json tags = Json::parse(peer("exiftool", {"-j", "-G0:1", "-a", "-u", path}))[0];
    Found found;
    for (const auto& [key, value] : tags.items()) {
        // "Family0:Family1:Tag", or "Group:Tag" when both families name the same group.
        size_t first = key.find(':'), second = key.find(':', first + 1);
        if (first == std::string::npos) continue;
        std::string family0 = key.substr(0, first);
        std::string family1 =
            second == std::string::npos ? family0 : key.substr(first + 1, second - first - 1);
        std::string tag = key.substr((second == std::string::npos ? first : second) + 1);
        bool gps = tag.find("GPS") != std::string::npos;
        if (family1 == "GPS" || (family0 == "XMP" && gps)) found.location = true;
        bool details = family0 == "MakerNotes" || family0 == "IPTC" || family1 == "XMP-aux" ||
                       (family0 == "Photoshop" && !PHOTOSHOP_DERIVED.count(tag)) ||
                       (family1 == "IFD0" && IDENTIFYING.count(tag)) ||
                       (family1 == "ExifIFD" && !EXIF_KEPT.count(tag)) ||
                       (family0 == "XMP" && !gps && !XMP_KEPT.count(family1 + ":" + tag));
        if (details) found.details = true;
    }
    return found;
}

void expectAgreement(const std::string& path) {
    Json info = imageInfo(path);
    ASSERT_EQ(info["ok"], true) << path;
    Found found = whatExiftoolFinds(path);
    EXPECT_EQ(info["location"], found.location) << path;
    EXPECT_EQ(info["details"], found.details) << path;
}

TEST(ImageInfo, AgreesWithExiftoolOnTheFixturePictures) {
    int pictures = 0;
    for (const auto& entry : fs::recursive_directory_iterator(TW_FIXTURES_FOLDER)) {
        if (!entry.is_regular_file()) continue;
        std::string path = entry.path().string();
        // Other fixtures (sounds, documents) are not pictures: image-info says so.
        if (imageInfo(path)["ok"] != true) continue;
        expectAgreement(path);
        ++pictures;
    }
    EXPECT_GE(pictures, 17);
}

TEST(ImageInfo, AgreesWithExiftoolOnRecognitionFixtures) {
    TempDir dir;
    for (const char* format : {"png", "jpeg", "heic", "tiff", "gif"}) {
        std::string path = dir / (std::string("page.") + format);
        Json request = {{"out", path},      {"format", format},
                        {"w", 200},         {"h", 100},
                        {"orientation", 6}, {"pages", {{{"lines", {{{"text", "Hi"}}}}}}}};
        auto run = runHelper({"ocr-fixture"}, {.input = request.dump()});
        ASSERT_EQ(run.json(), std::vector<Json>({{{"ok", true}}})) << format << run.err;
        expectAgreement(path);
        EXPECT_EQ(imageInfo(path), Json({{"ok", true}, {"location", false}, {"details", false}}))
            << format;
    }
}

TEST(ImageInfo, ReadsHeadersOnlyAndAnswersAtOnce) {
    TempDir dir;
    std::string photo = dir / "photo.jpg";
    writeCameraPhoto(photo);
    EXPECT_EQ(imageInfo(photo), Json({{"ok", true}, {"location", true}, {"details", true}}));
    // A picture whose pixels are cut off after the headers: its metadata are all there is to read.
    std::string whole = readFile(photo);
    writeFile(dir / "cut.jpg", whole.substr(0, whole.find("\xff\xda") + 20));
    EXPECT_EQ(imageInfo(dir / "cut.jpg"),
              Json({{"ok", true}, {"location", true}, {"details", true}}));
}

}  // namespace
}  // namespace tw::test
