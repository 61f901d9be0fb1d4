// PDF documents: reading what a document states about itself. Implemented on poppler in
// pdf_linux.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tw::platform {

// The number of pages of the PDF document in the regular file at `path` (0 included); nothing when
// it cannot be opened as a PDF, or is locked by a password. A pipe or device is never opened.
std::optional<int64_t> pdfPageCount(const std::string& path);

}  // namespace tw::platform
