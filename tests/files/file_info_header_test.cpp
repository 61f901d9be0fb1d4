// The picture header reader of file-info against the picture decoder (libvips) on the same files,
// and on damaged files: it answers what the decoder answers, or nothing.
#include <gtest/gtest.h>

#include "platform/imageheader/imageheader.h"
#include "platform/picture/picture.h"
#include "support/helper_process.h"

namespace tw::test {
namespace {

// Compares the header reader with the libvips decoder on pictures made on the spot by vips and
// exiftool. Formats both know must give the same size and orientation, while other formats, text,
// folders and missing files must give nothing. The last test feeds the reader cut and altered
// bytes from memory, through the callback form, and checks only that any header it does return is
// plausible.
void make(const std::vector<std::string>& argv) {
    auto run = runProgram(argv);
    ASSERT_EQ(run.status, 0) << argv[0] << ": " << run.err;
}

platform::ImageProperties decoderHeader(const std::string& path) {
    auto source = platform::ImageSource::open(path);
    EXPECT_TRUE(source) << path;
    // A failed open has already been recorded above; the empty properties spare the caller a null
    // dereference.
    return source ? source->properties(0) : platform::ImageProperties{};
}

void expectSame(const std::optional<platform::ImageProperties>& ours,
                const platform::ImageProperties& decoder, const std::string& what) {
    ASSERT_TRUE(ours) << what;
    EXPECT_EQ(ours->pixelWidth, decoder.pixelWidth) << what;
    EXPECT_EQ(ours->pixelHeight, decoder.pixelHeight) << what;
    // A missing orientation and 1 both mean upright, so one side may leave it out where the other
    // says 1.
    EXPECT_EQ(ours->orientation.value_or(1), decoder.orientation.value_or(1)) << what;
}

TEST(PictureHeader, AnswersAsTheDecoderDoes) {
    TempDir dir;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        std::string path = dir / ("o" + std::to_string(orientation) + ".jpg");
        make({"/usr/bin/vips", "black", path, "64", "48"});
        make({"/usr/bin/exiftool", "-q", "-overwrite_original", "-n",
              "-Orientation=" + std::to_string(orientation), path});
        expectSame(platform::readImageHeaderOfFile(path), decoderHeader(path), path);
    }
    for (const char* name : {"plain.jpg[Q=30,interlace]", "plain.png", "plain.gif", "grey.png"}) {
        std::string path = dir / name;
        make({"/usr/bin/vips", "black", path, "33", "17"});
        // vips takes the bracketed save options off the name, so the file lies at the part before
        // them; a name without a bracket is kept whole.
        std::string file = path.substr(0, path.find('['));
        expectSame(platform::readImageHeaderOfFile(file), decoderHeader(file), file);
    }
    std::string png = dir / "turned.png";
    make({"/usr/bin/vips", "black", png, "20", "10"});
    make({"/usr/bin/exiftool", "-q", "-overwrite_original", "-n", "-Orientation=8", png});
    expectSame(platform::readImageHeaderOfFile(png), decoderHeader(png), png);
    // expectSame would also pass if both sides found no orientation or agreed on a wrong one, so
    // the value written is checked outright.
    EXPECT_EQ(platform::readImageHeaderOfFile(png)->orientation, 8);
}

TEST(PictureHeader, OtherFormatsAreLeftToTheDecoder) {
    TempDir dir;
    for (const char* name : {"a.tif", "a.webp", "a.v"}) {
        make({"/usr/bin/vips", "black", dir / name, "8", "8"});
        EXPECT_FALSE(platform::readImageHeaderOfFile(dir / name)) << name;
    }
    // The extension promises a JPEG, yet the content decides.
    writeFile(dir / "text.jpg", "not a picture");
    EXPECT_FALSE(platform::readImageHeaderOfFile(dir / "text.jpg"));
    EXPECT_FALSE(platform::readImageHeaderOfFile(dir / "missing.jpg"));
    EXPECT_FALSE(platform::readImageHeaderOfFile(dir.path()));
}

// Every prefix of real headers, and the same with bytes flipped: nothing or a plausible header,
// never a crash or a read past what was given (the sanitizer build checks that).
TEST(PictureHeader, DamagedHeadersAreSafe) {
    TempDir dir;
    std::vector<std::string> files;
    for (const char* name : {"d.jpg", "d.png", "d.gif"}) {
        make({"/usr/bin/vips", "black", dir / name, "16", "9"});
        make(
            {"/usr/bin/exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6", dir / name});
        files.push_back(readFile(dir / name));
    }
    for (const std::string& whole : files) {
        // The cut stays below the full size, so the whole file is never given, and the cap of 600
        // bounds the number of rounds.
        for (size_t cut = 0; cut < std::min<size_t>(whole.size(), 600); ++cut) {
            for (int flip : {-1, 0}) {
                std::string bytes = whole.substr(0, cut);
                // The second round inverts every bit of the middle byte: a cut of 10 alters byte
                // 5. An empty prefix has no byte to alter.
                if (flip == 0 && cut > 0) bytes[cut / 2] = static_cast<char>(~bytes[cut / 2]);
                auto header = platform::readImageHeader([&](uint64_t offset, size_t size) {
                    // substr throws when the offset lies beyond the end, hence the check. A read
                    // across the end comes back short: with 10 bytes, 4 asked at offset 8 give 2.
                    return offset >= bytes.size() ? std::string() : bytes.substr(offset, size);
                });
                if (!header) continue;
                EXPECT_GT(*header->pixelWidth, 0);
                EXPECT_GT(*header->pixelHeight, 0);
                if (header->orientation) {
                    EXPECT_GE(*header->orientation, 1);
                    EXPECT_LE(*header->orientation, 8);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tw::test
