// Page lists as the PDF command reads them: every page chosen lies within the document, comes once,
// and a list costs no more than the page count whatever ranges it names.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "ocr/ocr_pdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes give the page count (up to 65535 pages).
    int64_t count = int64_t(data[0]) << 8 | data[1];
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    auto pages = tw::parsePageList(text, count);
    if (int64_t(pages.size()) > count) abort();
    std::set<int64_t> seen;
    for (int64_t page : pages) {
        if (page < 1 || page > count || !seen.insert(page).second) abort();
    }
    if (text.empty() && int64_t(pages.size()) != count) abort();
    return 0;
}
