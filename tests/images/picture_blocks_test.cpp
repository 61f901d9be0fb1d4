// Our readers and writers of the picture blocks exiv2 leaves alone.
#include <gtest/gtest.h>

#include <zlib.h>

#include "platform/imagemeta/picture_blocks.h"

namespace tw::platform::blocks {
namespace {

// Builds JPEG, PNG, GIF and ICC data byte by byte in strings, hands them to the readers and
// compares the fields that come back. Small builders nest: bigEndian supplies the length fields,
// segment and pngChunk frame a payload, and the tests join the pieces into whole files. The
// writers are checked by reading their output again or by comparing it with bytes put together by
// the same builders. Damaged input is made by cutting or mislabelling such strings, and must give
// empty results.
std::string bigEndian(uint32_t value, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; --i)
        out.push_back(char((value >> (8 * i)) & 0xff));
    return out;
}

// The length field counts its own two bytes but not the marker, so a payload of 14 bytes is
// announced as 16. Payloads may hold at most 65533 bytes: bigEndian with width 2 drops the higher
// bits.
std::string segment(uint8_t marker, const std::string& payload) {
    return std::string{char(0xFF), char(marker)} + bigEndian(uint32_t(payload.size() + 2), 2) +
           payload;
}

const std::string SOI = {char(0xFF), char(0xD8)};
const std::string SCAN =
    segment(0xDA, std::string(10, '\1')) + "entropy" + std::string{char(0xFF), char(0xD9)};
// Precision 8, height 0x0010 = 16, width 0x0020 = 32, three components. The explicit length 6
// keeps the zero bytes, at which the literal would otherwise end.
const std::string FRAME = segment(0xC0, std::string("\x08\x00\x10\x00\x20\x03", 6) + "rest");
// Version 1.2, density unit 1, 0x48 = 72 across and 0x60 = 96 down, then a thumbnail size of 0 x
// 0.
const std::string JFIF = segment(0xE0, std::string("JFIF\0\x01\x02\x01\x00\x48\x00\x60\0\0", 14));

std::string photoshopSegment(const std::string& resources) {
    return segment(0xED, std::string("Photoshop 3.0\0", 14) + resources);
}

TEST(JpegBlocks, ReadsTheJfifHeaderFrameAndPhotoshopBlocksBeforeTheScan) {
    PhotoshopResource resolution{"8BIM", 0x03ED, "", std::string(16, '\7')};
    PhotoshopResource named{"8BIM", 0x0FA0, "plug", "odd"};  // odd sizes are padded
    std::string block = photoshopBlock({resolution, named});
    // The block split over two segments, with fill bytes and a restart marker on the way.
    std::string jpeg = SOI + JFIF + photoshopSegment(block.substr(0, 9)) + "\xff\xff" +
                       photoshopSegment(block.substr(9)) + FRAME + SCAN +
                       photoshopSegment("after the scan");
    JpegBlocks blocks = readJpegBlocks(memoryReader(jpeg));
    ASSERT_TRUE(blocks.jfif);
    EXPECT_EQ(blocks.jfif->majorVersion, 1);
    EXPECT_EQ(blocks.jfif->minorVersion, 2);
    EXPECT_EQ(blocks.jfif->densityUnit, 1);
    EXPECT_EQ(blocks.jfif->xDensity, 72);
    EXPECT_EQ(blocks.jfif->yDensity, 96);
    EXPECT_EQ(blocks.precision, 8);
    EXPECT_EQ(blocks.components, 3);
    // Equality shows both that the two parts were joined without their "Photoshop 3.0" prefixes
    // and that the segment behind SCAN was not added.
    EXPECT_EQ(blocks.photoshop, block);
    auto resources = photoshopResources(blocks.photoshop);
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_EQ(resources[0].id, 0x03ED);
    EXPECT_EQ(resources[0].data, resolution.data);
    EXPECT_EQ(resources[1].name, "plug");
    // Three bytes come back, without the padding byte: the stored size gives the true length.
    EXPECT_EQ(resources[1].data, "odd");
}

TEST(JpegBlocks, StopAtDamageWithoutReadingPastIt) {
    const std::string cases[] = {
        "",
        SOI,
        SOI + "\xff",
        SOI + std::string("\xff\xe0\x00", 3),
        SOI + std::string("\xff\xe0\x00\x01", 4),                // a length below its own size
        SOI + std::string("\xff\xed\xff\xff", 4) + "Photoshop",  // longer than the file
        SOI + "garbage",
        "\xff\xd9" + JFIF,
    };
    // No case holds a complete block behind a start-of-image marker, so each must leave the
    // defaults. The last one has a whole JFIF header, but it follows an end-of-image marker.
    for (const std::string& jpeg : cases) {
        JpegBlocks blocks = readJpegBlocks(memoryReader(jpeg));
        EXPECT_FALSE(blocks.jfif);
        EXPECT_TRUE(blocks.photoshop.empty());
        EXPECT_EQ(blocks.precision, 0);
    }
    // A resource whose size runs past its block ends the list there.
    std::string block = photoshopBlock({{"8BIM", 1, "", "abcd"}, {"8BIM", 2, "", "efgh"}});
    // The cut leaves "ef" of the second resource's four bytes; the first is complete and is still
    // returned.
    EXPECT_EQ(photoshopResources(block.substr(0, block.size() - 2)).size(), 1u);
}

TEST(JpegBlocks, AreWrittenFirstAndSplitToFitSegments) {
    std::string encoded =
        SOI + segment(0xE0, std::string("JFIF\0\x01\x01\0\0\1\0\1\0\0", 14)) + FRAME + SCAN;
    JfifHeader jfif{1, 2, 2, 300, 118};
    // A segment has room for 65533 - 14 = 65519 bytes behind the prefix. Three hold 196557, so the
    // last 3443 need a fourth.
    std::string large(200000, 'p');  // needs four segments
    auto written = withJpegBlocks(encoded, jfif, large);
    ASSERT_TRUE(written);
    JpegBlocks blocks = readJpegBlocks(memoryReader(*written));
    ASSERT_TRUE(blocks.jfif);
    EXPECT_EQ(blocks.jfif->densityUnit, 2);
    EXPECT_EQ(blocks.jfif->xDensity, 300);
    EXPECT_EQ(blocks.photoshop, large);
    EXPECT_EQ(blocks.precision, 8);
    // The encoder's JFIF header was replaced, not kept beside the new one.
    EXPECT_EQ(written->find("JFIF"), written->rfind("JFIF"));
    // The scan must be copied through to the last byte, since changing it would change the
    // picture.
    EXPECT_TRUE(written->ends_with(SCAN));
    // Without a header of the original, the encoder's own stays.
    auto kept = withJpegBlocks(encoded, std::nullopt, "");
    EXPECT_EQ(*kept, encoded);
    EXPECT_FALSE(withJpegBlocks("not a jpeg", jfif, ""));
}

// The length counts the data alone, while the checksum covers type and data. A chunk is therefore
// 12 bytes longer than its data.
std::string pngChunk(const std::string& type, const std::string& data) {
    std::string body = type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    return bigEndian(uint32_t(data.size()), 4) + body + bigEndian(uint32_t(crc), 4);
}

const std::string PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);

TEST(PngFacts, ComeFromTheChunksBeforeTheImageData) {
    std::string ihdr = bigEndian(640, 4) + bigEndian(480, 4) + std::string("\x10\x06\0\0\0", 5);
    // The tRNS chunk stands behind IDAT on purpose: transparency stays false only if reading ends
    // at the image data.
    std::string png = PNG_SIGNATURE + pngChunk("IHDR", ihdr) +
                      pngChunk("pHYs", bigEndian(2835, 4) + bigEndian(3780, 4) + "\x01") +
                      pngChunk("IDAT", "x") + pngChunk("tRNS", "late") + pngChunk("IEND", "");
    PngFacts facts = readPngFacts(memoryReader(png));
    EXPECT_EQ(facts.bitDepth, 16);
    EXPECT_EQ(facts.colourType, 6);
    EXPECT_FALSE(facts.transparency);
    ASSERT_TRUE(facts.pixelsPerMetre);
    EXPECT_EQ(facts.pixelsPerMetre->first, 2835u);
    EXPECT_EQ(facts.pixelsPerMetre->second, 3780u);

    auto withExif = withPngChunk(png, "eXIf", "II*\0");
    ASSERT_TRUE(withExif);
    std::string expected = PNG_SIGNATURE + pngChunk("IHDR", ihdr) + pngChunk("eXIf", "II*\0");
    EXPECT_EQ(withExif->substr(0, expected.size()), expected);
    // IHDR takes 13 + 12 = 25 bytes. The new chunk goes right behind it, and everything that
    // followed must be unchanged.
    EXPECT_EQ(withExif->substr(expected.size()), png.substr(PNG_SIGNATURE.size() + 25));
    EXPECT_FALSE(withPngChunk("\x89PNG", "eXIf", ""));
    EXPECT_FALSE(withPngChunk(png, "toolong", ""));
}

TEST(GifFacts, ComeFromTheScreenAndTheExtensionsBeforeTheFirstImage) {
    // A 32 x 16 screen with a colour table of two entries.
    std::string gif = std::string("GIF89a\x20\x00\x10\x00\x80\x00\x00", 13) + std::string(6, '\0');
    // The sub-block of three bytes holds an index of 1 and the loop count, low byte first: 05 00
    // is 5.
    gif += std::string("\x21\xff\x0b") + "NETSCAPE2.0" + std::string("\x03\x01\x05\x00\x00", 5);
    std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    // XMP lies in the file without sub-block lengths. A reader that takes some packet byte for a
    // length lands in this trailer, where a byte of value v is followed by v more, down to 0.
    // Whatever the entry point, it then reaches the final terminator.
    std::string trailer = "\x01";
    for (int b = 255; b >= 0; --b)
        trailer.push_back(char(b));
    gif += std::string("\x21\xff\x0b") + "XMP DataXMP" + packet + trailer + std::string(1, '\0');
    gif += std::string("\x21\xf9\x04\x00\x00\x00\x00\x00", 8) + "\x2c";
    GifFacts facts = readGifFacts(memoryReader(gif));
    EXPECT_EQ(facts.width, 32);
    EXPECT_EQ(facts.height, 16);
    EXPECT_TRUE(facts.globalColourTable);
    EXPECT_EQ(facts.loopCount, 5);
    EXPECT_EQ(facts.xmp, packet);
    // Cut anywhere, the reader stops without reading past the end.
    for (size_t cut = 0; cut < gif.size(); ++cut)
        readGifFacts(memoryReader(gif.substr(0, cut)));
}

std::string iccProfile(const std::string& space, const std::string& description) {
    // These fields fill 28 bytes, which is the text offset written last, counted from the start of
    // "mluc". The text is UTF-16, so "Display P3" is announced as 20 bytes.
    std::string desc = "mluc" + std::string(4, '\0') + bigEndian(1, 4) + bigEndian(12, 4) + "enUS" +
                       bigEndian(uint32_t(description.size() * 2), 4) + bigEndian(28, 4);
    for (char c : description)
        desc += std::string{'\0', c};
    std::string header(128, '\0');
    // The space must have exactly four characters, as in "RGB " with its blank; another length
    // would shift the header and make the tag offset wrong.
    header.replace(16, 4, space);
    // The tag's data begins behind the header of 128 bytes, the count of 4 and one entry of 12, at
    // offset 144.
    std::string table =
        bigEndian(1, 4) + "desc" + bigEndian(128 + 4 + 12, 4) + bigEndian(uint32_t(desc.size()), 4);
    return header + table + desc;
}

TEST(IccFacts, NameTheColourSpaceAndDescription) {
    IccFacts rgb = readIccFacts(iccProfile("RGB ", "Display P3"));
    EXPECT_EQ(rgb.colourSpace, "RGB");
    EXPECT_EQ(rgb.description, "Display P3");
    EXPECT_EQ(readIccFacts(iccProfile("CMYK", "")).colourSpace, "CMYK");
    EXPECT_EQ(readIccFacts(iccProfile("GRAY", "")).colourSpace, "Gray");
    std::string profile = iccProfile("RGB ", "Cut");
    // The results are not compared; the loop runs the reader on every shorter length, through
    // header, tag table and text.
    for (size_t cut = 0; cut < profile.size(); ++cut)
        readIccFacts(profile.substr(0, cut));
    EXPECT_EQ(readIccFacts("short").colourSpace, "");
}

}  // namespace
}  // namespace tw::platform::blocks
