// PDF documents: opening one (with the empty password), counting its pages, and per page its text
// layer, crop box, rotation and an upright grey rendering. Opening and counting alone read only the
// cross-reference table and the page tree's root, no page and no renderer, so they are cheap enough
// for a file's information. Implemented on poppler in pdf_linux.cpp; this header names no poppler
// type.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw::platform {

// A rectangle in PDF units (1/72 inch), as the page states it: origin bottom-left.
struct PdfBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// 8-bit grey pixels, 0 black to 255 white, rows packed top first (width bytes a row).
struct GreyBitmap {
    std::vector<uint8_t> pixels;
    int64_t width = 0;
    int64_t height = 0;
};

// How much the process's resident memory may grow while one page is drawn or its text read. A few
// hundred bytes of page description can ask for gigabytes (a million nested graphics states, a
// path of a hundred million segments), which no page a reader shows needs: past this the page is
// given up.
constexpr uint64_t PDF_PAGE_MEMORY_LIMIT = uint64_t(1) << 30;

class PdfPage {
  public:
    struct Impl;
    explicit PdfPage(std::shared_ptr<Impl> impl);

    // The page's text layer as UTF-8: the text a reader could select or search; empty when there
    // is none (a scanned page) or when reading it grows the process by more than `memoryLimit`.
    std::string text(uint64_t memoryLimit = PDF_PAGE_MEMORY_LIMIT) const;
    // The crop box: the area of the page a reader shows, before rotation.
    PdfBox cropBox() const;
    // Clockwise rotation a reader applies when showing the page: 0, 90, 180 or 270 degrees.
    int rotation() const;
    // The page drawn upright (rotation applied) onto a white canvas of exactly width by height
    // pixels, anti-aliased: the crop box's upright top-left corner at the canvas's top-left and
    // `scale` pixels per PDF unit in both directions (what falls outside the canvas is cut off,
    // canvas left uncovered stays white). Nothing when the canvas is empty or cannot be made, or
    // when drawing grows the process by more than `memoryLimit`.
    std::optional<GreyBitmap> render(double scale, int64_t width, int64_t height,
                                     uint64_t memoryLimit = PDF_PAGE_MEMORY_LIMIT) const;

  private:
    std::shared_ptr<Impl> impl_;
};

class PdfDocument;

// Why a document could not be opened.
enum class PdfOpenFailure {
    Unreadable,  // not a file, not a PDF, or damaged past repair
    Locked,      // opening needs a password other than the empty one
};

using PdfOpening = std::variant<PdfDocument, PdfOpenFailure>;

// An opened, unlocked document. It and its pages are used by one thread at a time; another thread
// takes a document of its own from reopen().
class PdfDocument {
  public:
    struct Impl;
    explicit PdfDocument(std::shared_ptr<Impl> impl);

    // Opens the regular file at `path` and unlocks it with the empty password (which opens any
    // document that has only an owner password). The file itself is kept open: the document reads
    // that file even when its name is later moved or replaced. Pipes and devices are Unreadable,
    // and opening never waits on one.
    static PdfOpening open(const std::string& path);

    // Another, independent document on the same file as this one. Any thread may call it, also
    // while another thread uses this document.
    PdfOpening reopen() const;

    int64_t pageCount() const;
    // The page at a 0-based index; nothing when the index is out of range or the page's object in
    // the file is missing or damaged. A damaged page never moves the pages after it: page i is the
    // i-th leaf of the document's page tree.
    std::optional<PdfPage> page(int64_t index) const;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tw::platform
