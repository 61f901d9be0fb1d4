// PDF documents: opening one (with the empty password) and counting its pages. Opening and
// counting read only the cross-reference table and the page tree, no page and no renderer, so they
// are cheap enough for a file's information. Implemented on poppler in pdf_linux.cpp; this header
// names no poppler type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace tw::platform {

class PdfDocument;

// Why a document could not be opened.
enum class PdfOpenFailure {
    Unreadable,  // not a file, not a PDF, or damaged past repair
    Locked,      // opening needs a password other than the empty one
};

using PdfOpening = std::variant<PdfDocument, PdfOpenFailure>;

// An opened, unlocked document, used by one thread at a time.
class PdfDocument {
  public:
    struct Impl;
    explicit PdfDocument(std::shared_ptr<Impl> impl);

    // Opens the regular file at `path` and unlocks it with the empty password (which opens any
    // document that has only an owner password). Pipes and devices are Unreadable, and opening
    // never waits on one.
    static PdfOpening open(const std::string& path);

    int64_t pageCount() const;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tw::platform
