// The image-save request and the properties written with the edited picture.
#include <gtest/gtest.h>

#include "core/request.h"
#include "images/image_save.h"

namespace tw {
namespace {

using platform::PropertyMap;

// These tests check, on values held in memory, how a JSON request becomes an image-save request
// and which properties then go with the written picture. The first two pass requests to
// readImageSaveRequest, once as parsed text and once as ready maps. The others call
// propertiesToWrite with the shared PHOTO map, or an empty one, plus an output type, a new size
// and a request from requestFor. PHOTO is constant, so each test works on its own returned map and
// their order does not matter.
TEST(ImageSaveRequest, ReadsLenientlyAndRefusesWhatCannotBeSaved) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"from":"a","like":"b","to":"c"})", true},
        {R"([{"from":"a","like":"b","to":"c"}])", false},
        {R"({"like":"b","to":"c"})", false},
        {R"({"from":"a","to":"c"})", false},
        {R"({"from":"a","like":"b"})", false},
        {R"({"from":1,"like":"b","to":"c"})", false},
        {R"({"from":"a","like":null,"to":"c"})", false},
        {R"({"from":"a","like":"b","to":["c"]})", false},
        {R"({"from":"a\u0000b","like":"b","to":"c"})", false},
        {R"({"from":"a","like":"b","to":"c\u0000"})", false},
        // Values of the wrong type count as absent.
        {R"({"from":"a","like":"b","to":"c","format":7,"quality":"high","stripPrivate":1})", true},
    };
    for (const Case& c : cases) {
        auto document = parseRequest(c.text);
        // The text must parse first, so that a refusal below comes from readImageSaveRequest. The
        // array and the names with a NUL are valid JSON and get this far.
        ASSERT_TRUE(document) << c.text;
        EXPECT_EQ(readImageSaveRequest(*document).has_value(), c.accepted) << c.text;
    }
}

TEST(ImageSaveRequest, TakesFormatQualityAndStripWithTheirDefaults) {
    auto plain = readImageSaveRequest({{"from", "a"}, {"like", "b"}, {"to", "c"}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->from, "a");
    EXPECT_EQ(plain->like, "b");
    EXPECT_EQ(plain->to, "c");
    EXPECT_TRUE(plain->sameFormat);
    EXPECT_DOUBLE_EQ(plain->quality, 0.92);
    EXPECT_FALSE(plain->stripPrivate);
    // An optional field of the wrong type falls back to the same default as a missing one, and the
    // request is still accepted.
    auto odd = readImageSaveRequest({{"from", "a"},
                                     {"like", "b"},
                                     {"to", "c"},
                                     {"format", 1},
                                     {"quality", "x"},
                                     {"stripPrivate", "yes"}});
    EXPECT_TRUE(odd->sameFormat);
    EXPECT_DOUBLE_EQ(odd->quality, 0.92);
    EXPECT_FALSE(odd->stripPrivate);
    // The match with "same" is exact and case-sensitive: "SAME" already counts as another format.
    for (const char* format : {"png", "jpeg", "", "SAME"}) {
        auto other = readImageSaveRequest({{"from", "a"},
                                           {"like", "b"},
                                           {"to", "c"},
                                           {"format", format},
                                           {"quality", 0.5},
                                           {"stripPrivate", true}});
        EXPECT_FALSE(other->sameFormat) << format;
        EXPECT_DOUBLE_EQ(other->quality, 0.5);
        EXPECT_TRUE(other->stripPrivate);
    }
    // Naming "same" gives the same result as leaving format out.
    EXPECT_TRUE(
        readImageSaveRequest({{"from", "a"}, {"like", "b"}, {"to", "c"}, {"format", "same"}})
            ->sameFormat);
}

// The original's facts differ from the sizes and orientation the tests expect, so a stale value
// shows. Orientation 6 stands in three places, in XMP as the string "6", and XMP has a width but
// no height, to show that a missing copy is not invented.
const PropertyMap PHOTO = {
    {"PixelWidth", 4000},
    {"PixelHeight", 3000},
    {"Orientation", 6},
    {"ProfileName", "Display P3"},
    {"ColorModel", "RGB"},
    {"Depth", 8},
    {"HasAlpha", false},
    {"DPIWidth", 72},
    {"{TIFF}", {{"Make", "Canon"}, {"Orientation", 6}, {"XResolution", 72}}},
    {"{Exif}", {{"ExposureTime", 0.004}, {"PixelXDimension", 4000}, {"PixelYDimension", 3000}}},
    {"{GPS}", {{"Latitude", 48.8}}},
    {"{XMP}",
     {{"tiff.Orientation", "6"}, {"exif.PixelXDimension", "4000"}, {"dc.creator", "Jane"}}},
    {"{JFIF}", {{"XDensity", 72}}},
    {"{PNG}", {{"XPixelsPerMeter", 2835}}},
    {"{GIF}", {{"LoopCount", 0}}},
};

ImageSaveRequest requestFor(bool strip, double quality = 0.92) {
    ImageSaveRequest request;
    request.stripPrivate = strip;
    request.quality = quality;
    return request;
}

TEST(PropertiesToWrite, DescribeTheNewPixelsUpright) {
    PropertyMap written = propertiesToWrite(PHOTO, "public.jpeg", 300, 200, requestFor(false));
    // These describe the original's own pixels and colours, so they are dropped, while Orientation
    // is kept and reset to 1.
    for (const char* gone :
         {"PixelWidth", "PixelHeight", "ProfileName", "ColorModel", "Depth", "HasAlpha"}) {
        EXPECT_FALSE(written.contains(gone)) << gone;
    }
    EXPECT_EQ(written["Orientation"], 1);
    EXPECT_EQ(written["DPIWidth"], 72);  // not one of the seven
    EXPECT_EQ(written["{TIFF}"]["Orientation"], 1);
    EXPECT_EQ(written["{TIFF}"]["Make"], "Canon");
    EXPECT_EQ(written["{Exif}"]["PixelXDimension"], 300);
    EXPECT_EQ(written["{Exif}"]["PixelYDimension"], 200);
    EXPECT_EQ(written["{Exif}"]["ExposureTime"], 0.004);
    EXPECT_EQ(written["{GPS}"], PHOTO["{GPS}"]);
    // The XMP copies of orientation and size follow; those absent are not added.
    EXPECT_EQ(written["{XMP}"]["tiff.Orientation"], 1);
    // The string "4000" is replaced by the number 300, so the type of the value changes too.
    EXPECT_EQ(written["{XMP}"]["exif.PixelXDimension"], 300);
    EXPECT_FALSE(written["{XMP}"].contains("exif.PixelYDimension"));
    EXPECT_EQ(written["{XMP}"]["dc.creator"], "Jane");
    EXPECT_EQ(written["LossyCompressionQuality"], 0.92);
}

TEST(PropertiesToWrite, KeepOnlyTheFormatMapOfTheOutputType) {
    struct Case {
        const char* type;
        const char* kept;  // null: none of the three
    };
    const Case cases[] = {
        {"public.jpeg", "{JFIF}"}, {"public.png", "{PNG}"},  {"com.compuserve.gif", "{GIF}"},
        {"public.tiff", nullptr},  {"public.heic", nullptr}, {"org.webmproject.webp", nullptr},
    };
    for (const Case& c : cases) {
        PropertyMap written = propertiesToWrite(PHOTO, c.type, 1, 1, requestFor(false));
        for (const char* map : {"{JFIF}", "{PNG}", "{GIF}"}) {
            // The null check comes first because a std::string must not be built from null. The
            // conversion makes == compare text, not addresses. For public.tiff, kept is false for
            // all three maps.
            bool kept = c.kept != nullptr && std::string(c.kept) == map;
            EXPECT_EQ(written.contains(map), kept) << c.type << " " << map;
        }
        EXPECT_TRUE(written.contains("{TIFF}")) << c.type;
    }
}

TEST(PropertiesToWrite, StripAfterAdjustingAndPassTheQualityAlong) {
    // With stripping on, the new size and orientation must survive while Make, ExposureTime,
    // dc.creator and the whole GPS map go.
    PropertyMap written = propertiesToWrite(PHOTO, "public.jpeg", 300, 200, requestFor(true, 0.5));
    PropertyMap expected = {
        {"Orientation", 1},
        {"DPIWidth", 72},
        {"{TIFF}", {{"Orientation", 1}, {"XResolution", 72}}},
        {"{Exif}", {{"PixelXDimension", 300}, {"PixelYDimension", 200}}},
        {"{XMP}", {{"tiff.Orientation", 1}, {"exif.PixelXDimension", 300}}},
        {"{JFIF}", {{"XDensity", 72}}},
        {"LossyCompressionQuality", 0.5},
    };
    // Comparing whole maps also catches a key that should have gone but stayed.
    EXPECT_EQ(written, expected);
}

TEST(PropertiesToWrite, StartFromNothingWhenTheOriginalGaveNothing) {
    PropertyMap written =
        propertiesToWrite(PropertyMap::object(), "public.png", 10, 20, requestFor(false));
    // No nested map is created just to hold a size, so 10 and 20 appear nowhere. The quality is
    // passed on even for PNG.
    EXPECT_EQ(written, PropertyMap({{"Orientation", 1}, {"LossyCompressionQuality", 0.92}}));
}

}  // namespace
}  // namespace tw
