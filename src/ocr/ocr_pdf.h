// The `ocr-pdf` command: recognises the text of chosen pages of a PDF file and answers with one
// reply line holding one record per page. Pages that carry a text layer are only counted; the
// others are rendered to grey and read, large ones whole at a reduced size and then tile by tile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/state.h"
#include "platform/pdf/pdf.h"
#include "platform/picture/picture.h"

namespace tw {

// A page whose rendering would be, or is, larger than this on its longer side is large.
constexpr double OCR_PDF_TILE_ABOVE = 3000.0;
// Pixel budget of a large page's rendering.
constexpr double OCR_PDF_MAX_PIXELS = 64000000.0;
// Longer side of the reduced copy a large page is read whole from.
constexpr double OCR_PDF_MAX_SIDE = 4200.0;

// Seconds a reading may take when the caller names no time-out.
constexpr double OCR_PDF_DEFAULT_TIMEOUT = 120.0;
// Rendering resolution in pixels per inch: the default and the range a requested one is held to.
constexpr double OCR_PDF_DEFAULT_DPI = 200.0;
constexpr double OCR_PDF_MIN_DPI = 72.0;
constexpr double OCR_PDF_MAX_DPI = 400.0;
// Tile plans of PDF pages go no finer than the rendering itself.
constexpr double OCR_PDF_TILE_MAX_MAG = 1.0;
// Pages read at the same time, at most: each holds a rendering of up to OCR_PDF_MAX_PIXELS bytes,
// its copies and a recogniser engine, so many cores must not mean unbounded memory.
constexpr int64_t OCR_PDF_MAX_WORKERS = 8;

// What one `ocr-pdf` request asks for, read once from its arguments. Values that do not parse
// count as absent.
struct OcrPdfOptions {
    std::string path;                          // element 1
    bool background = false;                   // "--background" anywhere
    double timeout = OCR_PDF_DEFAULT_TIMEOUT;  // "--timeout" seconds
    double dpi = OCR_PDF_DEFAULT_DPI;          // "--dpi", held to OCR_PDF_MIN_DPI..OCR_PDF_MAX_DPI
    std::optional<std::string> pages;          // "--pages", the page list as given
    bool wholeOnly = false;                    // "--whole-only": large pages get no tiles
};

// The options of `ocr-pdf PATH [--pages LIST] [--dpi N] [--whole-only] [--timeout S]
// [--background]`; nothing when the list names no path.
std::optional<OcrPdfOptions> ocrPdfOptions(const Args& list);

// The 1-based pages a page list selects, in order of first appearance, each once: comma-separated
// items, each a page number or two joined by "-" (1-3), spaces and tabs allowed around numbers.
// Absent or empty text selects every page.
std::vector<int64_t> parsePageList(const std::optional<std::string>& text, int64_t pageCount);

// The page drawn upright in grey at `dpi`, or at the lower resolution that keeps a large page
// within OCR_PDF_MAX_PIXELS; nothing for a page without area or a rendering that cannot be made.
std::optional<platform::Picture> renderPdfPage(const platform::PdfPage& page, double dpi);

// A grey copy of `image` whose longer side is at most `maxSide`, or `image` itself when it is
// already that small (or no copy can be made).
platform::Picture scaledDown(const platform::Picture& image, double maxSide);

// The command: reads its options, then writes exactly one reply line.
void ocrPdf(const Args& list);

}  // namespace tw
