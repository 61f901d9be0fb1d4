// image-save end to end: what exiftool and vipsheader read in the files it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "image_files.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// Real files are saved with image-save in temporary folders, then read back with exiftool for
// metadata, vips for pixels and header fields, and imageInfo for the program's own view. In each
// request, "from" gives the pixels, "like" the metadata and, unless a format is named, the file
// type, and "to" the output path. Most tests create their inputs first, save once or more, then
// compare the results with literal values, with the original or with a file vips made itself. This
// constant is the reply expected when the 200 by 150 edited picture is saved like the camera
// photo.
const Json JPEG_OK = {{"ok", true}, {"type", "public.jpeg"}, {"width", 200}, {"height", 150}};

// The original and an edited picture of another size, which carries no metadata of its own.
struct Photos {
    // The folder must stay the first member: both paths are built from it, and members are
    // initialised in the order they are declared.
    TempDir dir;
    std::string original = dir / "original.jpg";
    std::string edited = dir / "edited.png";
    Photos() {
        writeCameraPhoto(original);
        // The camera photo is stored as 400 by 300, so a 200 or 150 found in an output can only
        // come from this picture.
        writePicture(edited, 200, 150);
    }
};

TEST(ImageSave, StrippedJpegKeepsOnlyWhatDescribesTheNewPixels) {
    Photos photos;
    std::string to = photos.dir / "stripped.jpg";
    EXPECT_EQ(imageSave({{"from", photos.edited},
                         {"like", photos.original},
                         {"to", to},
                         {"stripPrivate", true}}),
              JPEG_OK);
    Json written = exiftoolGroups(to);
    EXPECT_TRUE(tagsOf(written, "GPS").empty()) << written.dump();
    EXPECT_TRUE(tagsOf(written, "IPTC").empty()) << written.dump();
    EXPECT_TRUE(tagsOf(written, "XMP-dc").empty()) << written.dump();
    for (const std::string& tag : tagsOf(written, "IFD0")) {
        // YCbCrPositioning describes the written JPEG's own samples.
        std::set<std::string> kept = {"IFD0:Orientation", "IFD0:XResolution", "IFD0:YResolution",
                                      "IFD0:ResolutionUnit", "IFD0:YCbCrPositioning"};
        // This is a one-way check: a tag outside the set fails, but a listed tag may be missing.
        EXPECT_TRUE(kept.count(tag)) << tag;
    }
    std::vector<std::string> exif = tagsOf(written, "ExifIFD");
    // Sorting makes the exact comparison below independent of the order in which the tags are
    // listed.
    std::sort(exif.begin(), exif.end());
    EXPECT_EQ(exif, (std::vector<std::string>{"ExifIFD:ColorSpace", "ExifIFD:ExifImageHeight",
                                              "ExifIFD:ExifImageWidth"}));
    EXPECT_EQ(written["ExifIFD:ExifImageWidth"], 200);
    EXPECT_EQ(written["ExifIFD:ExifImageHeight"], 150);
    EXPECT_EQ(written["IFD0:Orientation"], 1);
    // Colour space names in an ICC header are four characters long, hence the trailing space.
    EXPECT_EQ(written["ICC-header:ColorSpaceData"], "RGB ");
    EXPECT_EQ(written["ICC_Profile:ProfileDescription"], "sP3C");  // the original's profile
    EXPECT_EQ(written["JFIF:XResolution"], 300);                   // the JFIF map stays
    EXPECT_EQ(vipsField(to, "width"), "200");
    EXPECT_EQ(imageInfo(to), Json({{"ok", true}, {"location", false}, {"details", false}}));
}

// Tags that describe the stored file rather than the picture, and so differ between any two
// encodings of it.
bool describesTheFile(const std::string& tag) {
    static const std::set<std::string> TAGS = {
        "XMP-x:XMPToolkit",        "IFD0:YCbCrPositioning", "ExifIFD:ExifImageWidth",
        "ExifIFD:ExifImageHeight", "IFD0:Orientation",
    };
    // The prefixes leave out whole groups. "ICC" covers both ICC-header and ICC_Profile, which is
    // why the test that uses this checks the profile by name.
    return TAGS.count(tag) || tag.starts_with("ICC") || tag.starts_with("IFD1:") ||
           tag.starts_with("File:");
}

TEST(ImageSave, PlainJpegKeepsEverythingButTheOriginalsPixelFacts) {
    Photos photos;
    std::string to = photos.dir / "kept.jpg";
    EXPECT_EQ(imageSave({{"from", photos.edited}, {"like", photos.original}, {"to", to}}), JPEG_OK);
    Json original = exiftoolGroups(photos.original);
    Json written = exiftoolGroups(to);
    // The loop follows the original's tags, so it finds lost or changed ones but not additions. A
    // tag missing from the output reads as null and fails the comparison.
    for (const auto& [tag, value] : original.items()) {
        if (describesTheFile(tag)) continue;
        EXPECT_EQ(written[tag], value) << tag;
    }
    EXPECT_EQ(written["IFD0:Orientation"], 1);
    EXPECT_EQ(written["ExifIFD:ExifImageWidth"], 200);
    EXPECT_EQ(written["GPS:GPSLatitude"], original["GPS:GPSLatitude"]);
    // The literal text also proves that the original had a caption; the loop would pass silently
    // over a tag that was never there.
    EXPECT_EQ(written["IPTC:Caption-Abstract"], "Lunch by the river");
    EXPECT_EQ(written["ICC_Profile:ProfileDescription"], "sP3C");
    EXPECT_EQ(imageInfo(to), Json({{"ok", true}, {"location", true}, {"details", true}}));
}

TEST(ImageSave, TheOriginalItselfComesOutUprightAtOrientationOne) {
    // Saving the original over a copy of itself, as a privacy copy does: its pixels are stored
    // sideways under orientation 6, and come out turned upright with orientation 1.
    Photos photos;
    std::string to = photos.dir / "copy.jpg";
    Json reply = imageSave(
        {{"from", photos.original}, {"like", photos.original}, {"to", to}, {"stripPrivate", true}});
    // Orientation 6 is a quarter turn, so the stored 400 by 300 becomes 300 by 400.
    EXPECT_EQ(reply,
              Json({{"ok", true}, {"type", "public.jpeg"}, {"width", 300}, {"height", 400}}));
    Json written = exiftoolGroups(to);
    EXPECT_EQ(written["IFD0:Orientation"], 1);
    EXPECT_EQ(written["ExifIFD:ExifImageWidth"], 300);
    // vips reports the stored width without applying the orientation, so this shows that the
    // pixels themselves were turned.
    EXPECT_EQ(vipsField(to, "width"), "300");
    EXPECT_EQ(vipsField(to, "height"), "400");
}

// The largest difference between the pixels of two pictures of the same size, as vips reads them.
double largestDifference(const std::string& a, const std::string& b, const TempDir& dir) {
    // The .v format of vips can hold the negative results of a subtraction. Without the abs step,
    // a pixel that is 5 too dark would give -5 and the maximum would miss it.
    std::string difference = dir / "difference.v", size = dir / "size.v";
    peer("vips", {"subtract", a, b, difference});
    peer("vips", {"abs", difference, size});
    return std::stod(peer("vips", {"max", size}));
}

TEST(ImageSave, SidewaysJpegsComeOutWithThePixelsOfAPlainTurn) {
    // A sideways JPEG is decoded on two threads straight into its upright place and encoded as two
    // halves joined; what comes out must be what turning and re-encoding it in one piece gives.
    TempDir dir;
    std::string colour = dir / "colour.jpg", grey = dir / "grey.jpg";
    std::string progressive = dir / "progressive.jpg", small = dir / "small.jpg";
    // Neither 203 nor 141 is a multiple of 8 or 16, so the last blocks in both directions are
    // partial. The 13 by 9 picture below has hardly any rows to share between two halves.
    writePicture(colour, 203, 141, "[Q=92]");
    peer("vips", {"colourspace", colour, grey + "[Q=80]", "b-w"});
    peer("vips", {"copy", colour, progressive + "[Q=92,interlace]"});
    writePicture(small, 13, 9, "[Q=92]");
    struct Case {
        std::string picture;
        int orientation;
        double quality;
    };
    // Orientations 6 and 8 are quarter turns, 3 is a half turn, and 5 and 7 also mirror the
    // picture.
    const Case cases[] = {{colour, 6, 0.92}, {colour, 3, 0.92},      {colour, 8, 0.5},
                          {grey, 5, 0.92},   {progressive, 7, 0.92}, {small, 6, 0.92}};
    for (const Case& c : cases) {
        // The orientation in the name keeps the three cases made from the colour picture from
        // overwriting each other's files.
        std::string name = fs::path(c.picture).stem().string() + std::to_string(c.orientation);
        SCOPED_TRACE(name);
        std::string original = dir / (name + ".jpg"), to = dir / (name + "-saved.jpg");
        std::string expected = dir / (name + "-expected.jpg");
        // Each case tags its own copy, because the next line changes the file and the source
        // picture is used again.
        fs::copy_file(c.picture, original);
        // The # makes exiftool take the value as a number, not as a description in words.
        exiftoolWrite(original, {"-Orientation#=" + std::to_string(c.orientation)});
        Json reply =
            imageSave({{"from", original}, {"like", original}, {"to", to}, {"quality", c.quality}});
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        // vips counts quality up to 100, so 0.92 becomes 92 and 0.5 becomes 50.
        std::string q = std::to_string(int(c.quality * 100));
        // vips turns the pixels as the orientation tag says and encodes them in one piece, which
        // gives a result independent of the codec under test.
        peer("vips", {"autorot", original, expected + "[Q=" + q + ",strip]"});
        EXPECT_EQ(vipsField(to, "width"), vipsField(expected, "width"));
        EXPECT_EQ(vipsField(to, "height"), vipsField(expected, "height"));
        // JPEG loses detail, so a difference of zero needs the same turn and the same encoding
        // settings, not just a similar picture.
        EXPECT_EQ(largestDifference(to, expected, dir), 0);
    }
}

TEST(ImageSave, FormatPngOrQualityChangeTheEncodingOnly) {
    Photos photos;
    std::string png = photos.dir / "out.png";
    EXPECT_EQ(
        imageSave(
            {{"from", photos.edited}, {"like", photos.original}, {"to", png}, {"format", "png"}}),
        Json({{"ok", true}, {"type", "public.png"}, {"width", 200}, {"height", 150}}));
    Json written = exiftoolGroups(png);
    // vips picks its loader from the file's content, so this proves the encoding whatever the file
    // is called.
    EXPECT_EQ(vipsField(png, "vips-loader"), "pngload");
    EXPECT_EQ(written["IFD0:Make"], "Canon");  // EXIF in the standard eXIf chunk
    EXPECT_EQ(written["IFD0:Orientation"], 1);
    EXPECT_TRUE(tagsOf(written, "JFIF").empty());  // another format's map
    EXPECT_EQ(peer("exiftool", {"-q", "-validate", "-s3", png}), "OK\n");

    std::string rough = photos.dir / "rough.jpg", fine = photos.dir / "fine.jpg";
    imageSave(
        {{"from", photos.edited}, {"like", photos.original}, {"to", rough}, {"quality", 0.5}});
    imageSave({{"from", photos.edited}, {"like", photos.original}, {"to", fine}, {"quality", 1}});
    // exiftool estimates the quality from the tables stored in the JPEG, so this shows that 0.5
    // reached the encoder. With -s3 it prints the bare value and a newline.
    EXPECT_EQ(peer("exiftool", {"-s3", "-JPEGQualityEstimate", rough}), "50\n");
    EXPECT_EQ(peer("exiftool", {"-s3", "-JPEGQualityEstimate", fine}), "100\n");
}

TEST(ImageSave, MakerNotesAndXmpFollowThePrivacyRules) {
    TempDir dir;
    std::string canon = std::string(TW_FIXTURES_FOLDER) + "/images/canon.jpg";
    std::string xmp = std::string(TW_FIXTURES_FOLDER) + "/images/xmp-location.jpg";
    std::string kept = dir / "kept.jpg", stripped = dir / "stripped.jpg";
    imageSave({{"from", canon}, {"like", canon}, {"to", kept}});
    imageSave({{"from", canon}, {"like", canon}, {"to", stripped}, {"stripPrivate", true}});
    // Both checks on this picture must come before the next two saves, which write to the same two
    // paths.
    EXPECT_EQ(exiftool(kept)["MakerNotes:OwnerName"], "Jane Doe");
    EXPECT_TRUE(tagsOf(exiftool(stripped), "MakerNotes").empty());
    // A position kept in XMP alone goes with the strip; the user's rating stays.
    imageSave({{"from", xmp}, {"like", xmp}, {"to", kept}});
    imageSave({{"from", xmp}, {"like", xmp}, {"to", stripped}, {"stripPrivate", true}});
    EXPECT_EQ(exiftool(kept)["XMP:GPSLatitude"], 51.5);
    Json written = exiftool(stripped);
    EXPECT_FALSE(written.contains("XMP:GPSLatitude")) << written.dump();
    EXPECT_FALSE(written.contains("XMP:GPSLongitude")) << written.dump();
    EXPECT_EQ(written["XMP:Rating"], 4);
    // The rating is still in the file, yet details is false: a rating alone does not count as
    // private detail.
    EXPECT_EQ(imageInfo(stripped), Json({{"ok", true}, {"location", false}, {"details", false}}));
}

struct FormatCase {
    const char* suffix;
    const char* type;
    const char* loader;
    bool metadata;  // the format holds EXIF
};

// The suffix decides how the "like" picture is encoded; type and loader are what the reply and
// vips must then say of the output. GIF is the row where EXIF is expected to be absent even
// without stripping.
const FormatCase FORMATS[] = {
    {"png", "public.png", "pngload", true},
    {"tif", "public.tiff", "tiffload", true},
    {"webp", "org.webmproject.webp", "webpload", true},
    {"heic", "public.heic", "heifload", true},
    {"gif", "com.compuserve.gif", "gifload", false},
};

TEST(ImageSave, SameFormatWritesEachFormatWithWhatItHoldsOfTheMetadata) {
    TempDir dir;
    std::string edited = dir / "edited.png";
    writePicture(edited, 64, 48);
    for (const FormatCase& format : FORMATS) {
        std::string like = dir / (std::string("like.") + format.suffix);
        writePicture(like, 80, 60);
        // EXIF stores a latitude without a sign, so the hemisphere goes in a tag of its own.
        exiftoolWrite(like, {"-GPSLatitude=10", "-GPSLatitudeRef=N", "-Make=Maker"});
        for (bool strip : {false, true}) {
            std::string to = dir / (std::string(strip ? "stripped." : "kept.") + format.suffix);
            Json reply =
                imageSave({{"from", edited}, {"like", like}, {"to", to}, {"stripPrivate", strip}});
            EXPECT_EQ(reply,
                      Json({{"ok", true}, {"type", format.type}, {"width", 64}, {"height", 48}}))
                << format.suffix;
            EXPECT_EQ(vipsField(to, "vips-loader"), format.loader);
            EXPECT_EQ(vipsField(to, "width"), "64");
            Json written = exiftool(to);
            // Metadata survives only if the format can hold it and stripping is off: true then
            // false for PNG, false both times for GIF.
            bool kept = format.metadata && !strip;
            // The default turns a missing tag into an empty string, so one comparison covers both
            // outcomes.
            EXPECT_EQ(written.value("EXIF:Make", ""), kept ? "Maker" : "") << format.suffix;
            EXPECT_EQ(written.contains("EXIF:GPSLatitude"), kept) << format.suffix;
            Json expected = {{"ok", true}, {"location", kept}, {"details", kept}};
            EXPECT_EQ(imageInfo(to), expected) << format.suffix << strip;
        }
    }
}

TEST(ImageSave, PixelsKeepTheirDepthAndColoursWhereTheFormatCan) {
    TempDir dir;
    std::string deep = dir / "deep.png", cmyk = dir / "cmyk.jpg", rgb = dir / "rgb.jpg";
    writePicture(dir / "base.png", 40, 30);
    peer("vips", {"cast", dir / "base.png", dir / "wide.v", "ushort"});
    // Multiplying by 257 spreads 8-bit values over the full 16-bit range: 255 becomes 65535. The
    // result is floating point, hence the cast back to ushort that follows.
    peer("vips", {"linear", dir / "wide.v", dir / "deep.v", "257", "0"});
    peer("vips", {"cast", dir / "deep.v", dir / "wide.v", "ushort"});
    // The pixels are already 16-bit here; this labels them as 16-bit RGB as well, so that the PNG
    // is a true 16-bit colour picture.
    peer("vips", {"copy", dir / "wide.v", deep, "--interpretation", "rgb16"});
    // The export converts to four bands and attaches the CMYK profile, which the last checks of
    // this test look for.
    peer("vips", {"icc_export", dir / "base.png", cmyk, "--output-profile", "cmyk"});
    writePicture(rgb, 40, 30);
    struct Case {
        std::string from, like, format;
        const char* bands;
        const char* sample;
        const char* space;
    };
    const Case cases[] = {
        {deep, deep, "same", "3", "USHORT", "RGB16"},  // a 16-bit PNG stays 16-bit
        {deep, rgb, "same", "3", "UCHAR", "sRGB"},     // and becomes 8-bit in a JPEG
        {cmyk, cmyk, "same", "4", "UCHAR", "CMYK"},    // a CMYK JPEG stays CMYK
        {cmyk, rgb, "png", "3", "UCHAR", "sRGB"},      // and is turned to RGB for PNG
    };
    for (const Case& c : cases) {
        // The name has no suffix, so the output format can only come from "like" and "format".
        // Each case overwrites the file of the one before.
        std::string to = dir / "out";
        Json reply =
            imageSave({{"from", c.from}, {"like", c.like}, {"to", to}, {"format", c.format}});
        EXPECT_EQ(reply["ok"], true) << c.from << " " << c.format;
        EXPECT_EQ(vipsField(to, "bands"), c.bands) << c.from << " " << c.format;
        // vips prints these fields as a C cast followed by the constant's name, so the table holds
        // only the end of that name.
        EXPECT_EQ(vipsField(to, "format"),
                  std::string("((VipsBandFormat) VIPS_FORMAT_") + c.sample + ")")
            << c.from << " " << c.format;
        EXPECT_EQ(vipsField(to, "interpretation"),
                  std::string("((VipsInterpretation) VIPS_INTERPRETATION_") + c.space + ")")
            << c.from << " " << c.format;
    }
    // The CMYK profile goes with CMYK pixels, and not with pixels turned to RGB.
    imageSave({{"from", cmyk}, {"like", cmyk}, {"to", dir / "cmyk-out.jpg"}});
    EXPECT_EQ(exiftool(dir / "cmyk-out.jpg")["ICC_Profile:ColorSpaceData"], "CMYK");
    imageSave({{"from", cmyk}, {"like", cmyk}, {"to", dir / "rgb-out.png"}, {"format", "png"}});
    // A CMYK profile would misdescribe three-band RGB pixels, so the PNG must not carry one.
    EXPECT_FALSE(exiftool(dir / "rgb-out.png").contains("ICC_Profile:ColorSpaceData"));
}

}  // namespace
}  // namespace tw::test
