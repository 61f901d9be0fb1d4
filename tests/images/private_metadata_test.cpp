// Which metadata are private, and the copy without them.
#include <gtest/gtest.h>

#include <random>

#include "images/private_metadata.h"

namespace tw {
namespace {

using platform::PropertyMap;

// Checks that privateKeys and withoutPrivate agree on what is private. The first sorts a property
// map's contents into two flags, location and details; the second returns a copy with the private
// entries taken out. Tables with hand-written results fix the rules for each kind of map, and a
// random test then feeds the output of withoutPrivate to privateKeys, which must find nothing. A
// change to the rules of one function therefore usually needs the same change in the other.
struct KindsCase {
    const char* name;
    PropertyMap properties;
    bool location;
    bool details;
};

// Only size, orientation, resolution and colour space, so neither flag is set and withoutPrivate
// must return it unchanged. Other tests build on it, so an entry added here has to be one that the
// privacy copy keeps.
const PropertyMap CLEAN = {
    {"PixelWidth", 640},
    {"PixelHeight", 480},
    {"Orientation", 1},
    {"{TIFF}", {{"Orientation", 1}, {"XResolution", 72}}},
    {"{Exif}", {{"PixelXDimension", 640}, {"PixelYDimension", 480}, {"ColorSpace", 1}}},
};

TEST(PrivateKeys, FollowTheRulesForEachKindOfMap) {
    // Several rows differ in one point to mark a border. An empty GPS map says nothing about a
    // place, but an empty maker map already counts as details. A TIFF map counts by the keys
    // inside it: Software does, DateTime alone does not. A value of the wrong type, such as a
    // string for {TIFF}, counts as nothing, whereas {IPTC} counts with any value.
    const KindsCase cases[] = {
        {"nothing", PropertyMap::object(), false, false},
        {"pixel facts only", CLEAN, false, false},
        {"GPS with an entry", {{"{GPS}", {{"Latitude", 48.8}}}}, true, false},
        {"GPS present but empty", {{"{GPS}", PropertyMap::object()}}, false, false},
        {"GPS that is not a map", {{"{GPS}", "48.8"}}, false, false},
        {"a maker note", {{"{MakerCanon}", PropertyMap::object()}}, false, true},
        {"maker note's storage", {{"{MakerNote}", {{"Offset", 1}}}}, false, true},
        {"IPTC of any value", {{"{IPTC}", 0}}, false, true},
        {"auxiliary EXIF", {{"{ExifAux}", PropertyMap::object()}}, false, true},
        {"Photoshop resources", {{"{8BIM}", PropertyMap::object()}}, false, true},
        {"TIFF software only", {{"{TIFF}", {{"Software", "Editor 2"}}}}, false, true},
        {"TIFF copyright", {{"{TIFF}", {{"Copyright", "(c)"}}}}, false, true},
        {"TIFF date alone", {{"{TIFF}", {{"DateTime", "2024:01:01 10:00:00"}}}}, false, false},
        {"TIFF that is a string", {{"{TIFF}", "Make"}}, false, false},
        {"EXIF exposure time", {{"{Exif}", {{"ExposureTime", 0.004}}}}, false, true},
        {"EXIF that is an array", {{"{Exif}", {"ExposureTime"}}}, false, false},
        {"a camera photo",
         {{"{GPS}", {{"Latitude", 1}}}, {"{TIFF}", {{"Model", "X"}}}},
         true,
         true},
        {"format maps only",
         {{"{PNG}", {{"Gamma", 0.45}}},
          {"{JFIF}", {{"XDensity", 72}}},
          {"{GIF}", {{"LoopCount", 0}}}},
         false,
         false},
        // The same facts kept in XMP count as well.
        {"position in XMP only", {{"{XMP}", {{"exif.GPSLatitude", "48,51.0N"}}}}, true, false},
        {"position inside an XMP structure",
         {{"{XMP}", {{"iptcExt.LocationShown[1]/exif:GPSLongitude", "2,21E"}}}},
         true,
         false},
        {"creator in XMP", {{"{XMP}", {{"dc.creator", "Jane"}}}}, false, true},
        {"serial number in XMP", {{"{XMP}", {{"exifEX.BodySerialNumber", "1234"}}}}, false, true},
        {"creator's address in XMP",
         {{"{XMP}", {{"iptc.CreatorContactInfo/Iptc4xmpCore:CiAdrCity", "Paris"}}}},
         false,
         true},
        {"rating and pixel facts in XMP",
         {{"{XMP}",
           {{"xmp.Rating", "3"}, {"tiff.Orientation", "1"}, {"exif.PixelXDimension", "8"}}}},
         false,
         false},
    };
    for (const KindsCase& c : cases) {
        PrivateKinds kinds = privateKeys(c.properties);
        // EXPECT lets the loop go on after a mismatch, and the name tells which row failed.
        EXPECT_EQ(kinds.location, c.location) << c.name;
        EXPECT_EQ(kinds.details, c.details) << c.name;
    }
}

TEST(WithoutPrivate, KeepsWhatThePrivacyCopyKeeps) {
    // Mixes maps that go as a whole, maps that are thinned out and plain entries that stay, so
    // that one comparison covers how they work side by side.
    PropertyMap photo = {
        {"PixelWidth", 640},
        {"Orientation", 6},
        {"ProfileName", "sRGB"},
        {"{GPS}", {{"Latitude", 48.8}}},
        {"{IPTC}", {{"Application2.Caption", "A"}}},
        {"{ExifAux}", {{"SerialNumber", "9"}}},
        {"{8BIM}", {{"1005", "x"}}},
        {"{MakerCanon}", {{"OwnerName", "Jane"}}},
        {"{MakerNote}", {{"Offset", 100}}},
        {"{JFIF}", {{"XDensity", 72}}},
        {"{TIFF}",
         {{"Make", "Canon"},
          {"DateTime", "2024"},
          {"XResolution", 72},
          {"YResolution", 72},
          {"ResolutionUnit", 2},
          {"Orientation", 6}}},
        {"{Exif}",
         {{"ExposureTime", 0.004},
          {"PixelXDimension", 640},
          {"PixelYDimension", 480},
          {"ColorSpace", 1}}},
        {"{XMP}", {{"dc.creator", "Jane"}, {"exif.GPSLatitude", "1"}, {"xmp.Rating", "4"}}},
    };
    // DateTime is gone from {TIFF} although privateKeys does not count it: only resolution, its
    // unit and orientation are kept there. In {XMP} the creator and position go one by one, and
    // the rating stays.
    PropertyMap expected = {
        {"PixelWidth", 640},
        {"Orientation", 6},
        {"ProfileName", "sRGB"},
        {"{JFIF}", {{"XDensity", 72}}},
        {"{TIFF}",
         {{"XResolution", 72}, {"YResolution", 72}, {"ResolutionUnit", 2}, {"Orientation", 6}}},
        {"{Exif}", {{"PixelXDimension", 640}, {"PixelYDimension", 480}, {"ColorSpace", 1}}},
        {"{XMP}", {{"xmp.Rating", "4"}}},
    };
    PropertyMap copy = withoutPrivate(photo);
    EXPECT_EQ(copy, expected);
    EXPECT_EQ(photo["{TIFF}"]["Make"], "Canon");  // the argument is left as it was
}

TEST(WithoutPrivate, LeavesWhatItCannotLookInside) {
    // An empty GPS map is removed all the same; maps that are not maps stay as they are.
    PropertyMap odd = {{"{GPS}", PropertyMap::object()}, {"{TIFF}", "Make"}, {"{Exif}", 7}};
    // This matches the table above, where a {TIFF} that is a string raises no flag. Leaving such
    // values in place thus does not break the agreement between the two functions.
    PropertyMap expected = {{"{TIFF}", "Make"}, {"{Exif}", 7}};
    EXPECT_EQ(withoutPrivate(odd), expected);
    // Nothing private: an equal map; a TIFF map without the kept keys stays, empty.
    EXPECT_EQ(withoutPrivate(CLEAN), CLEAN);
    // privateKeys raises no flag for this map, and yet the copy differs from it. Two false flags
    // therefore do not mean that withoutPrivate would change nothing.
    PropertyMap dated = {{"{TIFF}", {{"DateTime", "2024"}}}};
    EXPECT_EQ(withoutPrivate(dated), PropertyMap({{"{TIFF}", PropertyMap::object()}}));
}

TEST(WithoutPrivate, RemovesExposureTimeAndWithItTheDetails) {
    // A copy, because CLEAN is constant and shared between tests. Exposure time becomes the only
    // private entry, so removing it alone must clear the flag.
    PropertyMap exposed = CLEAN;
    exposed["{Exif}"]["ExposureTime"] = 0.004;
    // Without this check the last expectation would also hold if exposure time had never counted
    // as a detail.
    ASSERT_TRUE(privateKeys(exposed).details);
    PropertyMap copy = withoutPrivate(exposed);
    EXPECT_FALSE(copy["{Exif}"].contains("ExposureTime"));
    EXPECT_FALSE(privateKeys(copy).details);
}

// Property maps of every shape the rules care about, drawn at random.
PropertyMap randomProperties(std::mt19937& random) {
    // "{Maker" lacks its closing brace to try the edge of the maker note rule: whatever
    // privateKeys makes of such a key, withoutPrivate has to follow.
    static const std::vector<std::string> TOP = {
        "{GPS}",  "{IPTC}", "{ExifAux}", "{8BIM}", "{MakerCanon}", "{MakerNikon3}", "{TIFF}",
        "{Exif}", "{XMP}",  "{PNG}",     "{JFIF}", "PixelWidth",   "Orientation",   "{Maker"};
    // Names from TIFF, EXIF and XMP share one list, so a key can also turn up in a map where it
    // does not belong, such as "Make" inside {XMP}.
    static const std::vector<std::string> INNER = {"Make",
                                                   "Model",
                                                   "Artist",
                                                   "HostComputer",
                                                   "Software",
                                                   "ImageDescription",
                                                   "Copyright",
                                                   "XResolution",
                                                   "Orientation",
                                                   "DateTime",
                                                   "PixelXDimension",
                                                   "PixelYDimension",
                                                   "ColorSpace",
                                                   "ExposureTime",
                                                   "exif.GPSLatitude",
                                                   "dc.creator",
                                                   "xmp.Rating",
                                                   "tiff.Orientation",
                                                   "a/exif:GPSAltitude",
                                                   ""};
    // The distribution includes both ends, hence size() - 1. The list must not be empty, as 0 - 1
    // would wrap round to a huge index.
    auto pick = [&](const std::vector<std::string>& list) {
        return list[std::uniform_int_distribution<size_t>(0, list.size() - 1)(random)];
    };
    PropertyMap properties = PropertyMap::object();
    // An upper limit rather than the final size: a key drawn twice overwrites its earlier value.
    int count = std::uniform_int_distribution<int>(0, 6)(random);
    for (int i = 0; i < count; ++i) {
        std::string key = pick(TOP);
        // 0 gives a number and 1 an array, both wrong types for the braced keys; 2 and 3 both give
        // a map, so about half of the values can be looked into.
        switch (std::uniform_int_distribution<int>(0, 3)(random)) {
            case 0:
                properties[key] = 1;
                break;
            case 1:
                properties[key] = PropertyMap::array({pick(INNER)});
                break;
            default: {
                PropertyMap map = PropertyMap::object();
                // Zero is included so that empty maps occur too, which the rules treat differently
                // for GPS and maker notes.
                int entries = std::uniform_int_distribution<int>(0, 4)(random);
                for (int e = 0; e < entries; ++e)
                    map[pick(INNER)] = e;
                properties[key] = map;
            }
        }
    }
    return properties;
}

TEST(WithoutPrivate, LeavesNothingPrivateWhateverTheInput) {
    // The fixed seed makes a failure come back on the next run with the same standard library.
    std::mt19937 random(20240601);
    for (int i = 0; i < 20000; ++i) {
        // The generator is passed by reference and moves on with each call; a copy would draw the
        // same map 20000 times.
        PropertyMap properties = randomProperties(random);
        PrivateKinds kinds = privateKeys(withoutPrivate(properties));
        // Stops at the first failure and prints the map before cleaning, which is the input needed
        // to repeat the case.
        ASSERT_FALSE(kinds.location) << properties.dump();
        ASSERT_FALSE(kinds.details) << properties.dump();
    }
}

}  // namespace
}  // namespace tw
