// The PDF reader's shared object: poppler, through the PDF layer.
#include "platform/contentprobe/probe_abi.h"
#include "platform/pdf/pdf.h"

extern "C" __attribute__((visibility("default"))) int tw_probe_pdf(const char* path,
                                                                   int64_t* pages) {
    auto count = tw::platform::pdfPageCount(path);
    if (!count) return 0;
    *pages = *count;
    return 1;
}
