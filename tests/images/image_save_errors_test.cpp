// image-save and image-info on bad requests and bad files: each answers its documented line, and
// nothing half-written is ever left at the destination.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <thread>

#include "image_files.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// The whole reply of a refusal. Tests compare it with ==, so a reply with a further field, such as
// the `type` that goes with cannot-write, does not match.
Json failure(const char* error) {
    return {{"ok", false}, {"error", error}};
}

// What image-save answers to a raw request text.
Json saveText(const std::string& text) {
    // The text goes in untouched, so requests that are not JSON can be sent, which imageSave()
    // cannot do. A refusal is still expected to exit with 0.
    auto run = runHelper({"image-save"}, {.input = text});
    auto lines = run.json();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(lines.size(), 1u) << run.out << run.err;
    return lines.empty() ? Json() : lines[0];
}

Json infoText(const std::string& text) {
    auto run = runHelper({"image-info"}, {.input = text});
    auto lines = run.json();
    EXPECT_EQ(lines.size(), 1u) << run.out << run.err;
    return lines.empty() ? Json() : lines[0];
}

// The names in a folder, hidden ones included.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ImageSaveErrors, MalformedRequestsAreBadRequests) {
    TempDir dir;
    std::string picture = dir / "p.png";
    writePicture(picture, 8, 8);
    std::string p = Json(picture).dump(), t = Json(dir / "t").dump();
    // In order: texts that are not JSON, JSON that is no object, an object lacking `from`, `like`
    // or `to` in turn, one of them with the wrong type, and a path holding a NUL, which would end
    // the name early in a system call.
    const std::string texts[] = {
        "",
        "not json",
        "\"a string\"",
        "[]",
        R"([{"from":"p","like":"p","to":"q"}])",
        R"({"like":)" + p + R"(,"to":)" + t + "}",
        R"({"from":)" + p + R"(,"to":)" + t + "}",
        R"({"from":)" + p + R"(,"like":)" + p + "}",
        R"({"from":1,"like":)" + p + R"(,"to":)" + t + "}",
        R"({"from":)" + p + R"(,"like":{},"to":)" + t + "}",
        R"({"from":)" + p + R"(,"like":)" + p + R"(,"to":false})",
        R"({"from":"x\u0000","like":)" + p + R"(,"to":)" + t + "}",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(saveText(text), failure("bad-request")) << text;
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>({".rgb.v", ".xyz.v", "p.png"}));
}

TEST(ImageSaveErrors, UnreadableEditedPictures) {
    TempDir dir;
    std::string original = dir / "original.jpg";
    writePicture(original, 64, 48, "[Q=90]");
    writeFile(dir / "text.jpg", "not a picture at all");
    writeFile(dir / "empty.png", "");
    std::string whole = readFile(original);
    writeFile(dir / "cut.jpg", whole.substr(0, whole.size() / 2));
    // Sideways pictures are decoded another way, in two bands: damage in either is found.
    std::string sideways = dir / "sideways.jpg";
    writePicture(sideways, 64, 160, "[Q=90]");
    exiftoolWrite(sideways, {"-Orientation#=6"});
    std::string turned = readFile(sideways);
    writeFile(dir / "sideways-cut.jpg", turned.substr(0, turned.size() / 2));
    writeFile(dir / "sideways-cut-late.jpg", turned.substr(0, turned.size() - 30));
    // Its coded pixels closed early by an end marker, or fewer than its stated height needs: a
    // decoder completes them with grey.
    writeFile(dir / "sideways-closed-early.jpg", turned.substr(0, turned.size() / 2) + "\xFF\xD9");
    std::string taller = turned;
    // FF C0 starts the baseline frame header: two marker bytes, two of length, one of precision,
    // then the height, high byte first. Offsets 5 and 6 thus turn 160 (00 A0) into 4,096 (10 00),
    // while the coded pixels stay those of 160 rows.
    size_t frame = taller.find("\xFF\xC0");
    taller[frame + 5] = 0x10;  // 4,096 rows high
    taller[frame + 6] = 0x00;
    writeFile(dir / "sideways-taller.jpg", taller);
    // Progressive: decoded the general way.
    std::string progressive = dir / "progressive.jpg";
    writePicture(progressive, 64, 160, "[Q=90,interlace]");
    exiftoolWrite(progressive, {"-Orientation#=6"});
    std::string layered = readFile(progressive);
    // A progressive file sends the picture in several scans, so its missing tail takes detail from
    // a late scan rather than whole rows.
    writeFile(dir / "sideways-progressive-cut.jpg", layered.substr(0, layered.size() - 30));
    // Opening a FIFO for reading waits for a writer, and there is none: the save has to refuse it
    // without hanging.
    mkfifo((dir / "fifo.png").c_str(), 0600);
    for (const char* name : {"missing.png", "text.jpg", "empty.png", "cut.jpg", "sideways-cut.jpg",
                             "sideways-cut-late.jpg", "sideways-progressive-cut.jpg",
                             "sideways-closed-early.jpg", "sideways-taller.jpg", "fifo.png", ""}) {
        std::string from = name[0] != '\0' ? dir / name : dir.path();  // "": a folder
        EXPECT_EQ(imageSave({{"from", from}, {"like", original}, {"to", dir / "out.jpg"}}),
                  failure("edited-unreadable"))
            << name;
    }
    // Whatever the damaged picture is to be saved as.
    EXPECT_EQ(imageSave({{"from", dir / "sideways-cut-late.jpg"},
                         {"like", original},
                         {"to", dir / "out.png"},
                         {"format", "png"}}),
              failure("edited-unreadable"));
    EXPECT_FALSE(fs::exists(dir / "out.jpg"));
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

TEST(ImageSaveErrors, AnUnreadableOriginalIsRefusedOnlyForItsFormat) {
    TempDir dir;
    std::string edited = dir / "edited.jpg";
    writePicture(edited, 40, 30, "[Q=90]");
    exiftoolWrite(edited, {"-Make=Edited", "-Orientation#=1"});
    writeFile(dir / "text.jpg", "not a picture");
    mkfifo((dir / "fifo.jpg").c_str(), 0600);
    for (const char* like : {"missing.jpg", "text.jpg", "fifo.jpg"}) {
        // Without `format` the new file takes the original's format, which cannot be found here,
        // so the save is refused.
        EXPECT_EQ(imageSave({{"from", edited}, {"like", dir / like}, {"to", dir / "a.jpg"}}),
                  failure("original-unreadable"))
            << like;
        // With `format` given, an original that cannot be read costs the result its metadata but
        // does not stop the save.
        EXPECT_EQ(
            imageSave(
                {{"from", edited}, {"like", dir / like}, {"to", dir / "b.png"}, {"format", "png"}}),
            Json({{"ok", true}, {"type", "public.png"}, {"width", 40}, {"height", 30}}))
            << like;
        // No metadata at all but orientation 1: not even the edited picture's own.
        Json written = exiftool(dir / "b.png");
        EXPECT_EQ(written["EXIF:Orientation"], 1);
        // exiftool() names groups by family 0, where camera and GPS tags count as EXIF too, so one
        // tag here means orientation and nothing else.
        EXPECT_EQ(tagsOf(written, "EXIF").size(), 1u) << written.dump();
    }
    EXPECT_FALSE(fs::exists(dir / "a.jpg"));
}

TEST(ImageSaveErrors, UnwritableDestinationsLeaveNothingBehind) {
    TempDir dir;
    // Another user runs the helper below: it must be able to enter this folder and read the
    // picture, so that the mode of `locked` is the one obstacle.
    chmod(dir.path().c_str(), 0755);
    std::string edited = dir / "edited.png";
    writePicture(edited, 16, 16);
    chmod(edited.c_str(), 0644);
    fs::create_directory(dir / "locked");
    chmod((dir / "locked").c_str(), 0555);
    fs::create_directory(dir / "folder");
    auto cannotWrite = Json({{"ok", false}, {"error", "cannot-write"}, {"type", "public.png"}});
    for (const std::string& to :
         {dir / "missing/out.png", dir / "folder", dir / "folder/", std::string("")}) {
        EXPECT_EQ(imageSave({{"from", edited}, {"like", edited}, {"to", to}}), cannotWrite) << to;
    }
    // A folder the user may not write in (the tests run as root, where permissions do not apply).
    RunOptions nobody{
        .wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}};
    EXPECT_EQ(
        imageSave({{"from", edited}, {"like", edited}, {"to", dir / "locked/out.png"}}, nobody),
        cannotWrite);
    // No temporary file may stay in either folder, nor may the missing parent be created to make
    // the save succeed.
    EXPECT_TRUE(namesIn(dir / "locked").empty());
    EXPECT_TRUE(namesIn(dir / "folder").empty());
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(ImageSaveErrors, AFailedSaveLeavesTheDestinationAsItWas) {
    TempDir dir;
    std::string edited = dir / "edited.png", to = dir / "keep.png";
    writePicture(edited, 16, 16);
    writeFile(to, "what was there");
    // A PNG's signature and header chunk take 33 bytes, so 60 leave the size readable and the
    // pixels cut off.
    writeFile(dir / "cut.png", readFile(edited).substr(0, 60));
    EXPECT_EQ(imageSave({{"from", dir / "cut.png"}, {"like", edited}, {"to", to}}),
              failure("edited-unreadable"));
    EXPECT_EQ(readFile(to), "what was there");
    // The destination may be the original itself: replaced only once the new file is complete.
    EXPECT_EQ(imageSave({{"from", edited}, {"like", edited}, {"to", edited}})["ok"], true);
    EXPECT_EQ(vipsField(edited, "width"), "16");
    EXPECT_EQ(namesIn(dir.path()),
              std::vector<std::string>({".rgb.v", ".xyz.v", "cut.png", "edited.png", "keep.png"}));
}

TEST(ImageSaveErrors, AReplacedPictureKeepsItsPermissionsAndTagsAndLinksAreNotFollowed) {
    TempDir dir;
    std::string edited = dir / "edited.png";
    writePicture(edited, 16, 16);
    // A private picture saved over itself, stripped, stays private and keeps the user's tags.
    std::string own = dir / "own.png";
    fs::copy_file(edited, own);
    chmod(own.c_str(), 0600);
    std::string tags = "holiday\n6";
    // Needs a filesystem that takes user attributes; without one the test stops here. The line
    // feed in the value checks that it is carried byte for byte.
    ASSERT_EQ(::setxattr(own.c_str(), "user.xdg.tags", tags.data(), tags.size(), 0), 0);
    // stripPrivate clears what is inside the picture; mode and attributes belong to the file and
    // must survive its replacement.
    EXPECT_EQ(imageSave({{"from", own}, {"like", own}, {"to", own}, {"stripPrivate", true}})["ok"],
              true);
    struct stat st {};
    ASSERT_EQ(stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(peer("getfattr", {"--only-values", "-n", "user.xdg.tags", own}), tags);
    // A new file gets the mode of any new file.
    mode_t mask = umask(022);
    // The mask can be read only by setting another, so it is put back at once, before the helper
    // inherits it. With a mask of 022 the mode expected below is 0644.
    umask(mask);
    EXPECT_EQ(imageSave({{"from", edited}, {"like", edited}, {"to", dir / "new.png"}})["ok"], true);
    ASSERT_EQ(stat((dir / "new.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    // A destination that is a link, to a file or to nowhere, is left alone with what it names.
    writeFile(dir / "target.png", "what was there");
    fs::create_symlink(dir / "target.png", dir / "link.png");
    fs::create_symlink(dir / "nowhere.png", dir / "dangling.png");
    for (const char* link : {"link.png", "dangling.png"}) {
        EXPECT_EQ(imageSave({{"from", edited}, {"like", edited}, {"to", dir / link}}),
                  Json({{"ok", false}, {"error", "cannot-write"}, {"type", "public.png"}}))
            << link;
        // A save that renamed its file over the link would fail here; one that wrote through it
        // would change target.png or create nowhere.png, checked below.
        EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    }
    EXPECT_EQ(readFile(dir / "target.png"), "what was there");
    EXPECT_FALSE(fs::exists(dir / "nowhere.png"));
}

TEST(ImageSaveErrors, AKilledSaveLeavesTheDestinationWholeOrUntouched) {
    TempDir dir;
    std::string edited = dir / "big.jpg", to = dir / "to.jpg";
    writePicture(edited, 3000, 2000, "[Q=95]");
    writeFile(to, "what was there");
    // Killed at different moments of the work: the destination is the old file or the whole new
    // one, and no hidden file of the job stays behind.
    for (int delayMs : {50, 150, 300, 600}) {
        // `to` is not reset between rounds: once a save has got through, later rounds find the new
        // picture there and it must still be whole.
        HelperProcess save({"image-save"});
        save.write(Json({{"from", edited}, {"like", edited}, {"to", to}}).dump());
        save.closeInput();
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // SIGKILL cannot be caught, so the helper gets no chance to clean up, and a partial file
        // with a name would show in the listing below.
        kill(save.pid(), SIGKILL);
        save.wait();
        std::string now = readFile(to);
        if (now != "what was there") {
            EXPECT_EQ(vipsField(to, "width"), "3000") << delayMs;
        }
        EXPECT_EQ(namesIn(dir.path()),
                  std::vector<std::string>({".rgb.v", ".xyz.v", "big.jpg", "to.jpg"}))
            << delayMs;
    }
}

// A JPEG whose EXIF block is replaced by `tiff` (the TIFF structure, header included).
void withExif(const std::string& path, const std::string& tiff) {
    // Goes by the JPEG layout: the two start bytes, then the new segment, then the rest, so this
    // EXIF block comes before whatever segments the file had.
    std::string jpeg = readFile(path);
    std::string payload = std::string("Exif\0\0", 6) + tiff;
    // The length field counts its own two bytes, high byte first: for the 38 bytes of TIFF in
    // loop.jpg the payload is 44 and the field 46 (00 2E). It has 16 bits, so the payload may be
    // at most 65,533 bytes.
    std::string segment = {char(0xFF), char(0xE1), char((payload.size() + 2) >> 8),
                           char((payload.size() + 2) & 0xFF)};
    writeFile(path, jpeg.substr(0, 2) + segment + payload + jpeg.substr(2));
}

// Low byte first, as "II" in the TIFF header announces: little(0x010F, 2) gives 0F 01. Bytes of
// `value` beyond `width` are dropped.
std::string little(uint32_t value, int width) {
    std::string out;
    for (int i = 0; i < width; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
    return out;
}

// One 12-byte directory entry. The last field holds the value itself when it fits in four bytes,
// else its offset from the TIFF header: 0x006F6F4C with count 4 is the text "Loo" and its NUL.
std::string entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    return little(tag, 2) + little(type, 2) + little(count, 4) + little(value, 4);
}

TEST(ImageSaveErrors, DamagedMetadataIsLeftOutNotFollowed) {
    TempDir dir;
    std::string header = std::string("II*\0", 4) + little(8, 4);
    struct Case {
        const char* name;
        std::string tiff;
    };
    // In pointers.jpg the block ends at byte 50: 8 of header, 2 of count, 36 of entries, 4 of next
    // offset. Offset 0xFFFFFF00 lies far beyond that, and 100 bytes from offset 14 would run to
    // 114. The GPS directory's offset, 20, falls on the last two bytes of the first entry, FF FF,
    // which would read as a count of 65,535 entries.
    const Case cases[] = {
        // The first directory names itself as its EXIF directory and as the next one.
        {"loop.jpg", header + little(2, 2) + entry(0x010F, 2, 4, 0x006F6F4C) +
                         entry(0x8769, 4, 1, 8) + little(8, 4)},
        // A directory claiming 65535 entries in a block of a few bytes.
        {"count.jpg", header + little(0xFFFF, 2) + std::string(40, '\1')},
        // The first directory far outside the block.
        {"outside.jpg", std::string("II*\0", 4) + little(0xFFFFFFF0, 4)},
        // Values pointing past the block's end, and a GPS directory inside a string.
        {"pointers.jpg", header + little(3, 2) + entry(0x010F, 2, 0x7FFFFFFF, 0xFFFFFF00) +
                             entry(0x8825, 4, 1, 20) + entry(0x0110, 2, 100, 14) + little(0, 4)},
    };
    for (const Case& c : cases) {
        std::string path = dir / c.name;
        writePicture(path, 32, 24, "[Q=90]");
        withExif(path, c.tiff);
        Json info = imageInfo(path);
        EXPECT_EQ(info["ok"], true) << c.name;
        EXPECT_EQ(info["location"], false) << c.name;
        for (bool strip : {false, true}) {
            std::string to = dir / "out.jpg";
            Json reply =
                imageSave({{"from", path}, {"like", path}, {"to", to}, {"stripPrivate", strip}});
            EXPECT_EQ(reply,
                      Json({{"ok", true}, {"type", "public.jpeg"}, {"width", 32}, {"height", 24}}))
                << c.name;
            EXPECT_EQ(exiftool(to)["EXIF:Orientation"], 1) << c.name;
            Json written = imageInfo(to);
            // Without stripping, a readable tag such as 0x010F in loop.jpg may or may not survive,
            // so `details` is checked only here.
            if (strip) {
                EXPECT_EQ(written["details"], false) << c.name;
            }
        }
    }
}

TEST(ImageSaveErrors, HugeIptcIsCarriedOrStrippedWhole) {
    TempDir dir;
    std::string original = dir / "iptc.jpg";
    writePicture(original, 32, 24, "[Q=90]");
    {
        // 3000 keywords of 200 bytes: 600 kB of IPTC, over ten Photoshop segments.
        auto image = Exiv2::ImageFactory::open(original);
        image->readMetadata();
        for (int i = 0; i < 3000; ++i) {
            Exiv2::StringValue keyword(std::to_string(i) + std::string(195, 'k'));
            image->iptcData().add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &keyword);
        }
        image->writeMetadata();
    }
    // Shows first that the original's IPTC is seen, or its absence from the stripped copy would
    // prove nothing.
    EXPECT_EQ(imageInfo(original), Json({{"ok", true}, {"location", false}, {"details", true}}));
    std::string kept = dir / "kept.jpg", stripped = dir / "stripped.jpg";
    EXPECT_EQ(imageSave({{"from", original}, {"like", original}, {"to", kept}})["ok"], true);
    EXPECT_EQ(imageSave({{"from", original},
                         {"like", original},
                         {"to", stripped},
                         {"stripPrivate", true}})["ok"],
              true);
    Json keywords = exiftool(kept)["IPTC:Keywords"];
    // exiftool gives a single keyword as a plain value and several as a list, so this must hold
    // before indexing.
    ASSERT_TRUE(keywords.is_array());
    EXPECT_EQ(keywords.size(), 3000u);
    EXPECT_EQ(keywords[2999], "2999" + std::string(195, 'k'));
    EXPECT_TRUE(tagsOf(exiftool(stripped), "IPTC").empty());
}

// `png` with an XMP text chunk of `size` bytes before its image data.
std::string withXmpChunk(const std::string& png, size_t size) {
    // The XML comment fills the packet to within a few bytes of `size`, which must be at least 50
    // or the subtraction wraps. The packet holds no property, so image-info has no details to
    // report from it.
    std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><!--" + std::string(size - 50, 'x') +
                         "--></x:xmpmeta>";
    // 22 is the 17-letter keyword and five bytes of 0: its end, two for compression (none), and
    // the ends of an empty language and an empty translated keyword.
    std::string data = std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + packet;
    std::string chunk;
    // PNG numbers go high byte first, unlike those of little(), and this length leaves out the
    // chunk's name and checksum.
    for (int i = 3; i >= 0; --i)
        chunk.push_back(char((data.size() >> (8 * i)) & 0xFF));
    chunk += "iTXt" + data + "CRC!";  // readers of metadata do not check it
    // 33 is the 8-byte signature plus the header chunk of 25 (length 4, name 4, data 13, checksum
    // 4), which must stay first.
    return png.substr(0, 33) + chunk + png.substr(33);
}

TEST(ImageSaveErrors, XmpTooLargeToReadInBoundedMemoryIsRefusedAtOnce) {
    TempDir dir;
    writePicture(dir / "plain.png", 16, 16);
    // Reading XMP takes some 25 times its size in memory: 8 MB is read, more is refused.
    writeFile(dir / "large.png", withXmpChunk(readFile(dir / "plain.png"), 4u << 20));
    writeFile(dir / "huge.png", withXmpChunk(readFile(dir / "plain.png"), 9u << 20));
    EXPECT_EQ(imageInfo(dir / "large.png"),
              Json({{"ok", true}, {"location", false}, {"details", false}}));
    EXPECT_EQ(imageInfo(dir / "huge.png"), failure("unreadable"));
    // The same file passes as the edited picture; it is as the original that it is refused, and
    // giving `format`, as the next save does, lifts that.
    EXPECT_EQ(
        imageSave({{"from", dir / "huge.png"}, {"like", dir / "huge.png"}, {"to", dir / "a.png"}}),
        failure("original-unreadable"));
    EXPECT_EQ(imageSave({{"from", dir / "huge.png"},
                         {"like", dir / "huge.png"},
                         {"to", dir / "b.png"},
                         {"format", "png"}})["ok"],
              true);
}

TEST(ImageSaveErrors, SmallestAndAnimatedPicturesAreSavedInEveryFormat) {
    TempDir dir;
    writePicture(dir / "dot.png", 1, 1);
    writeAnimatedGif(dir / "animated.gif", 20, 10, 3);
    // Stops here if the fixture is no animation, as the frame checks below would then pass without
    // testing one.
    ASSERT_EQ(vipsField(dir / "animated.gif", "n-pages"), "3");
    for (const char* suffix : {"jpg", "png", "tif", "gif", "webp", "heic"}) {
        std::string like = dir / (std::string("dot.") + suffix);
        writePicture(like, 1, 1);
        // `out` has no suffix, so the format has to come from `like`; each save replaces the
        // result of the one before.
        Json reply = imageSave({{"from", dir / "dot.png"}, {"like", like}, {"to", dir / "out"}});
        EXPECT_EQ(reply["ok"], true) << suffix << reply.dump();
        EXPECT_EQ(vipsField(dir / "out", "width"), "1") << suffix;
        // The first frame of an animation, saved as a still.
        reply = imageSave({{"from", dir / "animated.gif"}, {"like", like}, {"to", dir / "out"}});
        EXPECT_EQ(reply["width"], 20) << suffix;
        EXPECT_EQ(reply["height"], 10) << suffix;
        EXPECT_EQ(vipsField(dir / "out", "height"), "10") << suffix;
    }
    EXPECT_EQ(imageSave({{"from", dir / "dot.png"},
                         {"like", dir / "animated.gif"},
                         {"to", dir / "out.gif"}})["type"],
              "com.compuserve.gif");
}

TEST(ImageSaveErrors, NamesWithAnyBytesAreTakenAsTheyAre) {
    TempDir dir;
    // A name holding a line feed, a quote and a byte that is not UTF-8 (sent as "\udcff").
    std::string odd = "odd\n\"name\xff[page=1].png";
    writePicture(dir / "plain.png", 12, 8);
    fs::copy_file(dir / "plain.png", dir / odd);
    std::string request =
        R"({"from":")" + dir.path() + R"(/odd\n\"name\udcff[page=1].png","like":")" + dir.path() +
        R"(/odd\n\"name\udcff[page=1].png","to":")" + dir.path() + R"(/out\n\udcfe.png"})";
    EXPECT_EQ(saveText(request),
              Json({{"ok", true}, {"type", "public.png"}, {"width", 12}, {"height", 8}}));
    EXPECT_EQ(vipsField(dir / "out\n\xfe.png", "width"), "12");
    std::string info = R"({"path":")" + dir.path() + R"(/odd\n\"name\udcff[page=1].png"})";
    EXPECT_EQ(infoText(info), Json({{"ok", true}, {"location", false}, {"details", false}}));
}

TEST(ImageInfoErrors, AnythingThatIsNotAPictureIsUnreadable) {
    TempDir dir;
    writeFile(dir / "text.jpg", "hello");
    writeFile(dir / "empty.jpg", "");
    // Metadata that is well formed but belongs to no picture: a reader that accepts sidecar files
    // must not take it for one.
    writeFile(
        dir / "sidecar.xmp",
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'/>"
        "<?xpacket end='w'?>");
    mkfifo((dir / "fifo.jpg").c_str(), 0600);
    // Malformed requests share one answer with bad files here, where image-save tells them apart
    // as bad-request.
    for (const std::string& text :
         {std::string(""), std::string("[]"), std::string("{}"), std::string(R"({"path":7})"),
          std::string(R"({"path":"a\u0000b"})"), Json({{"path", dir / "missing.jpg"}}).dump(),
          Json({{"path", dir.path()}}).dump(), Json({{"path", dir / "text.jpg"}}).dump(),
          Json({{"path", dir / "empty.jpg"}}).dump(), Json({{"path", dir / "fifo.jpg"}}).dump(),
          Json({{"path", dir / "sidecar.xmp"}}).dump()}) {
        EXPECT_EQ(infoText(text), failure("unreadable")) << text;
    }
}

}  // namespace
}  // namespace tw::test
