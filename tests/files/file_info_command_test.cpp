// file-info end to end on real files made by the desktop's tools (vips, exiftool, ffmpeg), read
// back by peers (exiftool, ffprobe, pdfinfo), in a private desktop.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <regex>

#include <gtest/gtest.h>

#include "core/reply.h"
#include "desktop/private_desktop.h"
#include "support/pdf_objects.h"

namespace tw::test {
namespace {

// A PDF document of `pages` empty pages, written by hand.
std::string pdfOfPages(int pages) {
    // References go by position: the catalog is object 1, the page tree 2 and page i object 3 + i.
    // Three pages give the kids "3 0 R 4 0 R 5 0 R ", so the objects must be pushed in just this
    // order.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(3 + i) + " 0 R ";
    // With no pages the kids list is empty and the count 0, which still states a page count: zero.
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                      " >>");
    for (int i = 0; i < pages; ++i)
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    return pdfOfObjects(objects);
}

// Each test gets a private desktop of its own. The helpers below fill it with files through the
// command line tools, and info() then sends one file-info request about a path and returns the
// reply.
struct FileInfo : ::testing::Test {
    PrivateDesktop desktop;

    // A path may hold bytes that are not UTF-8, as one test below does, so the request text comes
    // from replyText rather than from a plain dump().
    Json info(const std::string& path, const std::map<std::string, std::string>& env = {}) {
        return desktop.reply({"file-info"}, replyText(Json{{"path", path}}), env);
    }
    // ASSERT_EQ needs a function that returns void and leaves only that function. After a failed
    // tool the caller still goes on and returns its path, with the failure already recorded.
    void make(const std::vector<std::string>& argv) {
        auto run = desktop.run(argv);
        ASSERT_EQ(run.status, 0) << argv[0] << ": " << run.err;
    }
    // A 4032 x 3024 JPEG whose EXIF orientation is `orientation`.
    std::string photo(const std::string& name, int orientation) {
        std::string path = desktop / name;
        // The bracketed part is a save option that vips takes off the name, so the file is written
        // at `path` itself.
        make({"/usr/bin/vips", "black", path + "[Q=50]", "4032", "3024"});
        // With -n exiftool takes the orientation as its number, not as descriptive text;
        // -overwrite_original keeps it from leaving a backup copy beside the file.
        make({"/usr/bin/exiftool", "-q", "-overwrite_original", "-n",
              "-Orientation=" + std::to_string(orientation), path});
        return path;
    }
    // A small picture in any format vips writes, by the name's extension.
    std::string picture(const std::string& name) {
        std::string path = desktop / name;
        make({"/usr/bin/vips", "black", path, "40", "30"});
        return path;
    }
    // Two seconds of 320 x 240 video, turned a quarter for display when `portrait`.
    std::string movie(const std::string& name, bool portrait) {
        std::string plain = desktop / ("plain-" + name);
        make({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
              "testsrc=size=320x240:rate=10", "-t", "2", "-c:v", "mpeg4", plain});
        if (!portrait) return plain;
        std::string path = desktop / name;
        // The streams are copied, not encoded again: the stored frames stay 320 x 240 and only the
        // display rotation differs from the plain file.
        make({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", plain, "-c", "copy", "-metadata:s:v:0",
              "rotate=90", path});
        return path;
    }
};

TEST_F(FileInfo, APortraitPhotoIsGivenUpright) {
    std::string path = photo("portrait.jpg", 6);
    // The peer shows that the file itself stores 4032 x 3024 with orientation 6, so the swapped
    // sides expected below can only come from the helper applying the orientation.
    auto peer = desktop.run({"/usr/bin/exiftool", "-s3", "-n", "-ImageSize", "-Orientation", path});
    EXPECT_EQ(peer.out, "4032 3024\n6\n");
    Json reply = info(path);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["inCloud"], false);
    EXPECT_EQ(reply["type"], "public.jpeg");
    EXPECT_EQ(reply["kind"], "JPEG image");
    EXPECT_EQ(reply["width"], 3024);
    EXPECT_EQ(reply["height"], 4032);
    // JSON numbers compare equal across integer and floating types, so 3024.0 would pass the
    // checks above; this one pins the integer type.
    EXPECT_TRUE(reply["width"].is_number_integer());
}

TEST_F(FileInfo, APortraitVideoIsGivenInItsDisplayedOrientation) {
    std::string path = movie("portrait.mp4", true);
    auto peer = desktop.run({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                             "-show_entries", "stream_side_data=rotation", "-of", "csv=p=0", path});
    // Only the digits are looked for, so that a quarter turn passes with either sign, 90 or -90.
    EXPECT_NE(peer.out.find("90"), std::string::npos) << peer.out;
    Json reply = info(path);
    EXPECT_EQ(reply["type"], "public.mpeg-4");
    EXPECT_EQ(reply["width"], 240.0);
    EXPECT_EQ(reply["height"], 320.0);
    EXPECT_NEAR(reply["duration"].get<double>(), 2.0, 0.05);
    // Without the turn the same frames keep their sides, which shows that the swap above is not
    // made for every video.
    Json landscape = info(movie("landscape.mp4", false));
    EXPECT_EQ(landscape["width"], 320.0);
    EXPECT_EQ(landscape["height"], 240.0);
}

TEST_F(FileInfo, PdfPagesZeroIncluded) {
    // Zero is the edge case: a document without pages must answer 0 and not leave the key out as
    // if the count were unknown.
    for (int pages : {0, 3}) {
        std::string path = desktop / ("doc" + std::to_string(pages) + ".pdf");
        writeFile(path, pdfOfPages(pages));
        Json reply = info(path);
        EXPECT_EQ(reply["type"], "com.adobe.pdf");
        EXPECT_EQ(reply["pages"], pages) << reply;
        EXPECT_TRUE(reply["pages"].is_number_integer());
    }
    // doc3.pdf is left from the last round of the loop; the peer confirms that the handwritten
    // document really has three pages.
    auto peer = desktop.run({"/usr/bin/pdfinfo", desktop / "doc3.pdf"});
    EXPECT_TRUE(std::regex_search(peer.out, std::regex("Pages: +3\n"))) << peer.out;
}

TEST_F(FileInfo, FoldersMissingPathsAndLinks) {
    Json folder = info(desktop.root());
    EXPECT_EQ(folder["type"], "public.folder");
    EXPECT_EQ(folder["kind"], "folder");
    EXPECT_FALSE(folder.contains("width"));

    // The whole object is compared, so a missing path is a success that carries no type, kind or
    // other fact.
    EXPECT_EQ(info(desktop / "missing.twn"), (Json{{"ok", true}, {"inCloud", false}}));

    // The target is a real picture, so a helper that followed the link would answer public.jpeg
    // and a width.
    std::string target = photo("target.jpg", 1);
    ASSERT_EQ(symlink(target.c_str(), (desktop / "link.jpg").c_str()), 0);
    Json link = info(desktop / "link.jpg");
    EXPECT_EQ(link["type"], "public.symlink");
    EXPECT_FALSE(link.contains("width")) << "the link itself is described";
    // A link whose target does not exist is still described as a link, unlike the missing path
    // above.
    ASSERT_EQ(symlink("/nonexistent", (desktop / "dangling").c_str()), 0);
    EXPECT_EQ(info(desktop / "dangling")["type"], "public.symlink");
}

TEST_F(FileInfo, TheDefaultApplicationAndTheLastUse) {
    desktop.addEntry("tw-viewer.desktop", PrivateDesktop::entry("Viewer.app", TYPE_A));
    desktop.index();
    // The name holds a space, a byte that is not UTF-8 and a newline. The bookmark below spells
    // them %20, %FF and %0A, so the last use is found only if the decoded bytes match the path
    // exactly.
    std::string doc = desktop / "notes \xff\n.twa";
    writeFile(doc, "x");
    writeFile(desktop.dataHome() + "/recently-used.xbel",
              R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
  <bookmark href="file://)" +
                  desktop.root() + R"(/notes%20%FF%0A.twa" added="2024-01-01T10:00:00Z"
            modified="2024-01-02T10:00:00Z" visited="2024-01-02T10:00:00Z">
    <info><metadata owner="http://freedesktop.org">
      <mime:mime-type type="application/x-tamberwick-a"/>
      <bookmark:applications>
        <bookmark:application name="Viewer" exec="&apos;viewer %u&apos;"
                              modified="2024-03-04T05:06:07.250Z" count="2"/>
      </bookmark:applications>
    </metadata></info>
  </bookmark>
</xbel>
)");
    Json reply = info(doc);
    EXPECT_EQ(reply["app"],
              (Json{{"name", "Viewer"},
                    {"path", desktop.dataHome() + "/applications/tw-viewer.desktop"}}));
    // This is 2024-03-04T05:06:07.250Z in milliseconds: the application's own time, which is later
    // than the bookmark's modified and visited times of 2024-01-02.
    EXPECT_EQ(reply["lastUsed"], 1709528767250.0);
    EXPECT_EQ(reply["type"], TYPE_A);
    EXPECT_EQ(reply["kind"], "Tamberwick test document");
}

TEST_F(FileInfo, MalformedRequestsAreBadRequests) {
    // The inputs go to the helper raw, since info() can only build a well-formed object. They
    // cover empty input, values that are not objects, a path that is missing or not a string, an
    // escaped NUL inside the path, an object never closed and a stray byte before a valid one.
    for (const std::string& input :
         {std::string(""), std::string("[]"), std::string("null"), std::string("{\"path\":5}"),
          std::string("{\"path\":null}"), std::string("{\"paths\":\"/\"}"), std::string("\"/\""),
          std::string("{\"path\":\"/tmp\\u0000x\"}"), std::string("{\"path\":[\"/\"]}"),
          std::string("{\"path\":\"/\""), std::string("\xff{}")}) {
        auto run = runHelper({"file-info"}, desktop.options(input));
        // Comparing with a list of one also checks that exactly one reply is written.
        EXPECT_EQ(run.json(),
                  std::vector<Json>{Json::parse(R"({"ok":false,"error":"bad-request"})")})
            << input;
    }
}

// Damaged files of every kind the readers open: each reader fails silently.
TEST_F(FileInfo, DamagedFilesLeaveTheirFactsOut) {
    std::string whole = movie("whole.mp4", true);
    std::string bytes = readFile(whole);
    writeFile(desktop / "cut.mp4", bytes.substr(0, 200));
    writeFile(desktop / "cut-late.mp4", bytes.substr(0, bytes.size() / 2));
    // The catalog points at object 9, which the document does not hold, so there is no page tree
    // to count.
    writeFile(desktop / "corrupt.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 9 0 R >>\n");
    writeFile(desktop / "garbage.pdf", std::string(3000, '\xff'));
    writeFile(desktop / "cut.jpg", readFile(photo("p.jpg", 6)).substr(0, 100));
    writeFile(desktop / "empty.png", "");
    // A playlist under an audio name, whose entries point at another file and at a local port; the
    // last check below expects no duration from it.
    writeFile(desktop / "playlist.mp3",
              "#EXTM3U\n#EXTINF:1,x\n/etc/passwd\nhttp://127.0.0.1:9/x\n");
    // Opening a pipe for reading blocks until a writer comes, and none does here, so a reader that
    // simply opened it would hang.
    ASSERT_EQ(mkfifo((desktop / "pipe.mp4").c_str(), 0600), 0);
    for (const char* name : {"cut.mp4", "cut-late.mp4", "corrupt.pdf", "garbage.pdf", "cut.jpg",
                             "empty.png", "playlist.mp3", "pipe.mp4"}) {
        Json reply = info(desktop / name);
        EXPECT_EQ(reply["ok"], true) << name;
        EXPECT_FALSE(reply.contains("pages")) << name << reply;
        // One of the two facts may survive in a damaged file, but not both together; the three
        // files checked after the loop are held to more.
        EXPECT_FALSE(reply.contains("duration") && reply.contains("width")) << name << reply;
    }
    EXPECT_FALSE(info(desktop / "cut.mp4").contains("duration"));
    EXPECT_FALSE(info(desktop / "cut.jpg").contains("width"));
    EXPECT_FALSE(info(desktop / "playlist.mp3").contains("duration"));
}

// The shared objects the dynamic loader opened while the helper described `path`.
std::string loadedObjects(const PrivateDesktop& desktop, const std::string& path) {
    RunOptions options = desktop.options(Json{{"path", path}}.dump());
    // The glibc loader then logs each shared object it handles, including those loaded later at
    // run time.
    options.env["LD_DEBUG"] = "files";
    auto run = runHelper({"file-info"}, options);
    EXPECT_EQ(run.lines().size(), 1u) << run.out;
    std::string loaded = run.loadedObjects();
    // A control: without it, an empty log would pass for proof that no reader was loaded.
    EXPECT_NE(loaded.find("libgio"), std::string::npos) << "the loader's log was not read";
    return loaded;
}

TEST_F(FileInfo, EachFileLoadsOnlyTheReaderItsTypeNeeds) {
    writeFile(desktop / "notes.txt", "plain text");
    writeFile(desktop / "doc.pdf", pdfOfPages(1));
    struct Case {
        std::string path;
        const char* reader;  // null: none
    };
    // The files made by photo(), picture() and movie() come into being while this array is filled,
    // so all of them exist before the first helper runs.
    const Case cases[] = {
        {desktop / "notes.txt", nullptr},    {desktop.root(), nullptr},
        {photo("photo.jpg", 1), nullptr},  // JPEG, PNG and GIF headers need no decoder
        {picture("picture.tif"), "libvips"}, {movie("clip.mp4", false), "libavformat"},
        {desktop / "doc.pdf", "libpoppler"},
    };
    for (const Case& c : cases) {
        std::string loaded = loadedObjects(desktop, c.path);
        for (const char* library : {"libvips", "libavformat", "libpoppler"}) {
            // A null reader must be ruled out before the string is built from it. Each library is
            // checked both ways: for the clip, libavformat must be in the log and the other two
            // must not.
            bool expected = c.reader && std::string(c.reader) == library;
            EXPECT_EQ(loaded.find(library) != std::string::npos, expected)
                << library << " for " << c.path;
        }
    }
}

}  // namespace
}  // namespace tw::test
