// The PDF reader's shared object: poppler, through the PDF layer.
#include "platform/contentprobe/probe_abi.h"
#include "platform/pdf/pdf.h"

extern "C" __attribute__((visibility("default"))) int tw_probe_pdf(const char* path,
                                                                   int64_t* pages) {
    auto opening = tw::platform::PdfDocument::open(path);
    const auto* document = std::get_if<tw::platform::PdfDocument>(&opening);
    if (!document) return 0;
    *pages = document->pageCount();
    return 1;
}
