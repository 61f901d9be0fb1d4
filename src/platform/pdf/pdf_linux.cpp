#include "platform/pdf/pdf.h"

#include <unistd.h>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>

#include "platform/regularfile/regularfile.h"

namespace tw::platform {

namespace {

void quietDebug(const std::string&, void*) {}

}  // namespace

struct PdfDocument::Impl {
    std::unique_ptr<poppler::document> document;
};

PdfDocument::PdfDocument(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PdfOpening PdfDocument::open(const std::string& path) {
    poppler::set_debug_error_function(quietDebug, nullptr);
    // poppler opens the file through our descriptor, so a name swapped after the check is never
    // what it reads.
    int fd = openRegularFile(path);
    if (fd < 0) return PdfOpenFailure::Unreadable;
    std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
    auto impl = std::make_shared<Impl>();
    impl->document.reset(poppler::document::load_from_file(byDescriptor));
    close(fd);
    if (!impl->document) return PdfOpenFailure::Unreadable;
    // A locked document cannot be asked for its pages.
    if (impl->document->is_locked()) return PdfOpenFailure::Locked;
    return PdfDocument(impl);
}

int64_t PdfDocument::pageCount() const {
    return impl_->document->pages();
}

}  // namespace tw::platform
