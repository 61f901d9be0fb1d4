#include "platform/pdf/pdf.h"

#include <unistd.h>

#include <memory>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>

#include "platform/regularfile/regularfile.h"

namespace tw::platform {

namespace {

void quietDebug(const std::string&, void*) {}

}  // namespace

std::optional<int64_t> pdfPageCount(const std::string& path) {
    poppler::set_debug_error_function(quietDebug, nullptr);
    // poppler opens the file through our descriptor, so a name swapped after the check is never
    // what it reads.
    int fd = openRegularFile(path);
    if (fd < 0) return std::nullopt;
    std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(byDescriptor));
    close(fd);
    // A locked document cannot be asked for its pages.
    if (!document || document->is_locked()) return std::nullopt;
    return document->pages();
}

}  // namespace tw::platform
