// The PDF layer on real files: what opens and what does not, page geometry as poppler reads it,
// upright rendering at an exact size, and reading the file that was opened even after its name
// moves on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "pdf_documents.h"
#include "platform/pdf/pdf.h"
#include "support/helper_process.h"

// Sanitizer builds: fontconfig, through which poppler finds the fonts a PDF does not embed, keeps
// its configuration for the life of the process; the leak checker would report it at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}

namespace tw {
namespace {

using namespace test;
using pdf::HandPage;
using platform::GreyBitmap;
using platform::PdfDocument;
using platform::PdfOpenFailure;
using platform::PdfOpening;

const std::string LETTER = "/MediaBox [0 0 612 792]";

class PdfLayer : public ::testing::Test {
  protected:
    TempDir dir;

    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = dir / name;
        writeFile(path, bytes);
        return path;
    }

    std::string pdfFile(const std::string& name, const std::vector<HandPage>& pages) {
        return write(name, pdf::handPdf(pages));
    }

    static PdfDocument opened(const PdfOpening& opening) {
        EXPECT_TRUE(std::holds_alternative<PdfDocument>(opening));
        return std::get<PdfDocument>(opening);
    }
};

bool failsWith(const PdfOpening& opening, PdfOpenFailure failure) {
    auto* got = std::get_if<PdfOpenFailure>(&opening);
    return got != nullptr && *got == failure;
}

// The mean grey of a square of `side` pixels whose top-left corner is (x, y).
double meanGrey(const GreyBitmap& bitmap, int64_t x, int64_t y, int64_t side) {
    double sum = 0;
    for (int64_t row = y; row < y + side; ++row) {
        for (int64_t col = x; col < x + side; ++col)
            sum += bitmap.pixels[size_t(row * bitmap.width + col)];
    }
    return sum / double(side * side);
}

TEST_F(PdfLayer, WhatIsNotAReadablePdfIsUnreadable) {
    std::string whole = pdf::handPdf({HandPage{LETTER, pdf::textContent("Hello")}});
    std::string fifo = dir / "pipe.pdf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.pdf");
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"missing", dir / "missing.pdf"},
        {"folder", dir / "folder.pdf"},
        {"empty", write("empty.pdf", "")},
        {"text named .pdf", write("notes.pdf", "Just some notes, not a document.\n")},
        {"truncated", write("truncated.pdf", whole.substr(0, whole.size() / 3))},
        {"a pipe, never waited on", fifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(failsWith(PdfDocument::open(c.path), PdfOpenFailure::Unreadable));
    }
}

TEST_F(PdfLayer, PasswordsOnlyTheUserPasswordLocks) {
    std::string plain = pdfFile("plain.pdf", {HandPage{LETTER, pdf::textContent("Hello")}});
    ASSERT_TRUE(pdf::encryptedCopy(plain, dir / "user.pdf", "secret", "secret"));
    ASSERT_TRUE(pdf::encryptedCopy(plain, dir / "owner.pdf", "", "secret"));
    EXPECT_TRUE(failsWith(PdfDocument::open(dir / "user.pdf"), PdfOpenFailure::Locked));
    PdfDocument owner = opened(PdfDocument::open(dir / "owner.pdf"));
    ASSERT_EQ(owner.pageCount(), 1);
    EXPECT_NE(owner.page(0)->text().find("Hello"), std::string::npos);
}

TEST_F(PdfLayer, PagesBoxesAndRotations) {
    std::string path =
        pdfFile("pages.pdf", {
                                 HandPage{LETTER, pdf::textContent("Hello")},
                                 HandPage{LETTER + " /CropBox [100 200 400 600] /Rotate 90", ""},
                                 HandPage{LETTER + " /Rotate 180", ""},
                                 HandPage{LETTER + " /Rotate -90", ""},
                                 HandPage{LETTER + " /Rotate 450", ""},
                                 HandPage{LETTER, "", true},
                                 HandPage{LETTER + " /CropBox [10 10 10 500]", ""},
                             });
    PdfDocument document = opened(PdfDocument::open(path));
    ASSERT_EQ(document.pageCount(), 7);
    const struct {
        int64_t index;
        platform::PdfBox box;
        int rotation;
    } cases[] = {
        {0, {0, 0, 612, 792}, 0},   {1, {100, 200, 300, 400}, 90}, {2, {0, 0, 612, 792}, 180},
        {3, {0, 0, 612, 792}, 270}, {4, {0, 0, 612, 792}, 90},     {6, {10, 10, 0, 490}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        auto page = document.page(c.index);
        ASSERT_TRUE(page);
        auto box = page->cropBox();
        EXPECT_EQ(box.x, c.box.x);
        EXPECT_EQ(box.y, c.box.y);
        EXPECT_EQ(box.width, c.box.width);
        EXPECT_EQ(box.height, c.box.height);
        EXPECT_EQ(page->rotation(), c.rotation);
    }
    EXPECT_FALSE(document.page(5)) << "a page object that is not a dictionary";
    EXPECT_FALSE(document.page(-1));
    EXPECT_FALSE(document.page(7));
}

// A page that cannot be used is missing from its place alone: the pages after it keep their
// numbers.
TEST_F(PdfLayer, ABrokenPageLeavesTheOthersInTheirPlaces) {
    auto pages = [](HandPage broken) {
        return std::vector<HandPage>{HandPage{LETTER, pdf::textContent("First")}, broken,
                                     HandPage{LETTER, pdf::textContent("Third")},
                                     HandPage{LETTER, pdf::textContent("Fourth")}};
    };
    HandPage notADictionary{LETTER, pdf::textContent("Second"), true};
    HandPage contentsOfTheWrongType{LETTER + " /Contents 42", pdf::textContent("Second")};
    std::string missing = pdf::handPdf(pages(HandPage{LETTER, pdf::textContent("Second")}));
    // The second page's object (number 6) is renamed to one that nothing refers to.
    missing.replace(missing.find("\n6 0 obj"), 8, "\n9 0 obj");
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not a dictionary", pdf::handPdf(pages(notADictionary))},
        {"contents of the wrong type", pdf::handPdf(pages(contentsOfTheWrongType))},
        {"missing", missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfDocument document = opened(PdfDocument::open(write("broken.pdf", c.bytes)));
        ASSERT_EQ(document.pageCount(), 4);
        EXPECT_FALSE(document.page(1));
        const std::pair<int64_t, const char*> kept[] = {{0, "First"}, {2, "Third"}, {3, "Fourth"}};
        for (auto [index, text] : kept) {
            auto page = document.page(index);
            ASSERT_TRUE(page) << index;
            EXPECT_NE(page->text().find(text), std::string::npos) << page->text();
        }
    }
}

TEST_F(PdfLayer, APageListedTwiceInTheTreeIsTwoPages) {
    std::string bytes = pdf::handPdf(
        {HandPage{LETTER, pdf::textContent("Twice")}, HandPage{LETTER, pdf::textContent("Once")}});
    // Page objects are 4 and 6; the first stands in the tree twice.
    size_t kids = bytes.find("/Kids [ 4 0 R 6 0 R ] /Count 2");
    ASSERT_NE(kids, std::string::npos);
    bytes.replace(kids, 30, "/Kids [ 4 0 R 4 0 R 6 0 R ] /Count 3");
    // The longer page tree moves the objects after it; poppler finds them again by their numbers.
    PdfDocument document = opened(PdfDocument::open(write("twice.pdf", bytes)));
    ASSERT_EQ(document.pageCount(), 3);
    const char* texts[] = {"Twice", "Twice", "Once"};
    for (int64_t i = 0; i < 3; ++i) {
        auto page = document.page(i);
        ASSERT_TRUE(page) << i;
        EXPECT_NE(page->text().find(texts[i]), std::string::npos) << i;
    }
}

TEST_F(PdfLayer, TextLayer) {
    std::string path = pdfFile("text.pdf", {HandPage{LETTER, pdf::textContent("Hello there")},
                                            HandPage{LETTER, pdf::blackBox(72, 72, 200, 100)}});
    PdfDocument document = opened(PdfDocument::open(path));
    EXPECT_NE(document.page(0)->text().find("Hello there"), std::string::npos);
    std::string drawn = document.page(1)->text();
    EXPECT_EQ(drawn.find_first_not_of(" \t\r\n\f"), std::string::npos) << drawn;
}

// A black square in the crop box's top-left corner lands in the corner of the canvas that the
// page's clockwise rotation takes that corner to.
TEST_F(PdfLayer, RendersUprightWithTheCropBoxAtTheCanvasOrigin) {
    const std::string crop = " /CropBox [100 200 400 600]";  // 300 by 400 points
    const std::string corner = pdf::blackBox(100, 560, 40, 40);
    const struct {
        int rotate;
        int64_t width, height;
        int64_t x, y;  // where the square is, pixels at 1 pixel per point
    } cases[] = {
        {0, 300, 400, 0, 0},
        {90, 400, 300, 360, 0},
        {180, 300, 400, 260, 360},
        {270, 400, 300, 0, 260},
    };
    std::vector<HandPage> pages;
    for (const auto& c : cases)
        pages.push_back(HandPage{LETTER + crop + " /Rotate " + std::to_string(c.rotate), corner});
    PdfDocument document = opened(PdfDocument::open(pdfFile("corners.pdf", pages)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.rotate);
        auto bitmap = document.page(int64_t(i))->render(1.0, c.width, c.height);
        ASSERT_TRUE(bitmap);
        ASSERT_EQ(bitmap->width, c.width);
        ASSERT_EQ(bitmap->height, c.height);
        EXPECT_LT(meanGrey(*bitmap, c.x + 5, c.y + 5, 30), 5.0);
        // Everything else is white paper.
        EXPECT_GT(meanGrey(*bitmap, c.width / 2 - 20, c.height / 2 - 20, 40), 250.0);
    }
}

TEST_F(PdfLayer, RendersAntiAliasedOnWhiteAtExactlyTheSizeAsked) {
    // A slanted edge: anti-aliased, the pixels it crosses come out in shades of grey.
    std::string path =
        pdfFile("edge.pdf", {HandPage{LETTER, "0 g 10 100 m 300 150 l 10 200 l f\n"}});
    PdfDocument document = opened(PdfDocument::open(path));
    auto page = document.page(0);
    for (auto [width, height] : {std::pair<int64_t, int64_t>{612, 792}, {613, 793}, {1, 1}}) {
        auto bitmap = page->render(1.0, width, height);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->width, width);
        EXPECT_EQ(bitmap->height, height);
        EXPECT_EQ(bitmap->pixels.size(), size_t(width * height));
    }
    auto bitmap = page->render(1.0, 612, 792);
    size_t black = 0, grey = 0, white = 0;
    for (uint8_t v : bitmap->pixels) {
        black += v == 0;
        grey += v > 0 && v < 255;
        white += v == 255;
    }
    EXPECT_GT(black, 10000u);  // the triangle's area is 14500 square points
    EXPECT_GT(grey, 300u);     // its two slanted edges are about 300 points long each
    EXPECT_EQ(black + grey + white, bitmap->pixels.size());
    EXPECT_GT(white, 612u * 792u - 16000u);
    EXPECT_FALSE(page->render(1.0, 0, 792));
    EXPECT_FALSE(page->render(0.0, 612, 792));
}

// A few hundred kilobytes of page description can ask for gigabytes: each of these graphics
// states saved without end costs kilobytes to keep. Both readings of such a page give up once the
// process has grown past their limit; an ordinary page stays well within it.
TEST_F(PdfLayer, APageAskingForUnboundedMemoryIsGivenUp) {
    std::string saves;
    for (int i = 0; i < 100000; ++i)
        saves += "q ";
    std::string path = pdfFile("saves.pdf", {HandPage{LETTER, pdf::textContent("Shallow")},
                                             HandPage{LETTER, saves + pdf::textContent("Deep")}});
    PdfDocument document = opened(PdfDocument::open(path));
    constexpr uint64_t LIMIT = uint64_t(32) << 20;
    // The ordinary page first, so that the fonts it loads are not counted against the other.
    EXPECT_TRUE(document.page(0)->render(1.0, 612, 792, LIMIT));
    EXPECT_NE(document.page(0)->text(LIMIT).find("Shallow"), std::string::npos);
    EXPECT_FALSE(document.page(1)->render(1.0, 612, 792, LIMIT));
    EXPECT_EQ(document.page(1)->text(LIMIT), "");
}

TEST_F(PdfLayer, KeepsReadingTheFileItOpenedWhenItsNameIsReplaced) {
    std::string path = pdfFile("report.pdf", {HandPage{LETTER, pdf::textContent("Original")}});
    PdfDocument document = opened(PdfDocument::open(path));
    std::string other = pdfFile("other.pdf", {HandPage{LETTER, pdf::textContent("Impostor")}});
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    PdfDocument again = opened(document.reopen());
    EXPECT_NE(again.page(0)->text().find("Original"), std::string::npos);
    EXPECT_NE(document.page(0)->text().find("Original"), std::string::npos);
}

TEST_F(PdfLayer, DamageIsNeverExplainedOnStandardError) {
    std::string whole = pdf::handPdf({HandPage{LETTER, pdf::textContent("Hello")},
                                      HandPage{LETTER, "BT /F9 12 Tf (x) Tj ET q q q Q", true}});
    // Every offset of the cross-reference table is off: the file has to be rebuilt.
    std::string shifted = "%PDF-1.4\n%%%%%%%%\n" + whole.substr(9);
    std::string path = write("damaged.pdf", shifted);
    std::string log = dir / "stderr.txt";
    fflush(stderr);
    int saved = dup(2);
    int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    ::close(file);
    {
        auto opening = PdfDocument::open(path);
        if (auto* document = std::get_if<PdfDocument>(&opening)) {
            for (int64_t i = 0; i < document->pageCount(); ++i) {
                if (auto page = document->page(i)) page->render(0.5, 306, 396);
            }
        }
        PdfDocument::open(write("garbage.pdf", "%PDF-1.7\n1 0 obj << /Type /Catalog"));
    }
    fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    EXPECT_EQ(readFile(log), "");
}

}  // namespace
}  // namespace tw
