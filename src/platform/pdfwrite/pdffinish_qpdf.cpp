// The shared object that rewrites a drawn PDF with its rotations and password (see pdffinish.h).
#include <exception>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <type_traits>

#include "platform/pdfwrite/pdffinish.h"

extern "C" __attribute__((visibility("default"))) int tw_pdffinish(const char* from, const char* to,
                                                                   const int* rotations,
                                                                   size_t count,
                                                                   const char* password) {
    if (from == nullptr || to == nullptr || (rotations == nullptr && count > 0)) return 0;
    try {
        QPDF document;
        document.setSuppressWarnings(true);
        document.processFile(from);
        auto pages = QPDFPageDocumentHelper(document).getAllPages();
        for (size_t i = 0; i < pages.size() && i < count; ++i) {
            if (rotations[i] % 360 != 0) pages[i].rotatePage(rotations[i], false);
        }
        QPDFWriter writer(document, to);
        if (password != nullptr) {
            writer.setR6EncryptionParameters(password, password, true, true, true, true, true, true,
                                             qpdf_r3p_full, true);
        }
        writer.write();
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

// The type the PDF writer calls through must be the type of what is exported.
static_assert(std::is_same_v<decltype(tw_pdffinish), tw::platform::PdfFinishFunction>);
