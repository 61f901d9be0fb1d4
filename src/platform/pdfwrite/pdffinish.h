// Setting page rotations and a password, which cairo cannot write, by rewriting the document with
// qpdf. qpdf is built as a shared object of its own (PDFFINISH_OBJECT, named by the build, beside
// the executable) that the PDF writer opens only for a document that needs it, so no other request
// loads qpdf.
#pragma once

#include <cstddef>

namespace tw::platform {

constexpr const char* PDFFINISH_FUNCTION = "tw_pdffinish";

// Rewrites the PDF at `from` to `to`: page i turned clockwise by rotations[i] degrees (a multiple
// of 90; pages past `count` unturned) and, when `password` is not null, locked with it (AES-256,
// user and owner alike). Returns 1 when `to` was written, 0 otherwise.
using PdfFinishFunction = int(const char* from, const char* to, const int* rotations, size_t count,
                              const char* password);

}  // namespace tw::platform
