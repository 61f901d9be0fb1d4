// Arbitrary bytes as a PDF: opening (and unlocking with the empty password), the page count, and
// for the first pages their text layer, boxes, rotation and a small rendering.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "platform/pdf/pdf.h"

// fontconfig, through which poppler finds the fonts a PDF does not embed, keeps its configuration
// for the life of the process; the leak checker would report it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

// Enough pages and pixels to reach the page tree, the content streams and the renderer without
// spending the fuzzer's time on large canvases.
constexpr int64_t FUZZ_PAGES = 3;
constexpr double FUZZ_CANVAS_PIXELS = 40000;

void exercise(const tw::platform::PdfPage& page) {
    (void)page.text();
    auto box = page.cropBox();
    int rotation = page.rotation();
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) abort();
    double w = rotation % 180 ? box.height : box.width;
    double h = rotation % 180 ? box.width : box.height;
    if (!(w > 0) || !(h > 0) || !std::isfinite(w * h)) return;
    double scale = std::sqrt(FUZZ_CANVAS_PIXELS / (w * h));
    double width = std::ceil(w * scale), height = std::ceil(h * scale);
    if (!(width >= 1 && height >= 1) || width * height > 4 * FUZZ_CANVAS_PIXELS) return;
    auto bitmap = page.render(scale, int64_t(width), int64_t(height));
    if (bitmap && (bitmap->width != int64_t(width) || bitmap->height != int64_t(height) ||
                   bitmap->pixels.size() != size_t(width * height))) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = tw::fuzz::writeInput("/tmp/fuzz-ocr-pdf-XXXXXX", data, size);
    auto opening = tw::platform::PdfDocument::open(path);
    auto* document = std::get_if<tw::platform::PdfDocument>(&opening);
    if (!document) return 0;
    int64_t count = document->pageCount();
    if (count < 0) abort();
    for (int64_t i = 0; i < std::min(count, FUZZ_PAGES); ++i) {
        if (auto page = document->page(i)) exercise(*page);
    }
    if (document->page(count)) abort();
    return 0;
}
