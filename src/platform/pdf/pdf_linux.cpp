#include "platform/pdf/pdf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

namespace tw::platform {

namespace {

constexpr double POINTS_PER_INCH = 72.0;
constexpr uint8_t WHITE = 255;

void ignoreMessage(const std::string&, void*) {}

// poppler explains every damaged object on standard error, which belongs to our debug lines.
void quietPoppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(ignoreMessage, nullptr); });
}

// A file descriptor closed when the last document on it goes.
struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// poppler opens files by name. Handing it the name of our own descriptor makes it read the very
// file we checked, whatever the path leads to by then.
std::string nameOf(const OpenFile& file) {
    return "/proc/self/fd/" + std::to_string(file.fd);
}

// The regular file at `path`, opened without waiting on a pipe or device.
std::shared_ptr<OpenFile> openRegular(const std::string& path) {
    auto file = std::make_shared<OpenFile>();
    file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file->fd < 0) return nullptr;
    struct stat st;
    if (fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return nullptr;
    return file;
}

}  // namespace

struct PdfDocument::Impl {
    std::shared_ptr<OpenFile> file;
    std::unique_ptr<poppler::document> document;
};

struct PdfPage::Impl {
    std::shared_ptr<PdfDocument::Impl> owner;  // outlives the page
    std::unique_ptr<poppler::page> page;
};

namespace {

PdfOpening openOn(std::shared_ptr<OpenFile> file, const std::string& name) {
    quietPoppler();
    auto impl = std::make_shared<PdfDocument::Impl>();
    impl->file = std::move(file);
    impl->document.reset(poppler::document::load_from_file(name));
    if (!impl->document) return PdfOpenFailure::Unreadable;
    // unlock() answers whether the document is still locked. A locked document must not be asked
    // for anything else: poppler's page functions crash on one.
    if (impl->document->is_locked() && impl->document->unlock("", "")) {
        return PdfOpenFailure::Locked;
    }
    return PdfDocument(std::move(impl));
}

}  // namespace

PdfDocument::PdfDocument(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PdfOpening PdfDocument::open(const std::string& path) {
    auto file = openRegular(path);
    if (!file) return PdfOpenFailure::Unreadable;
    std::string name = nameOf(*file);
    // Without /proc the checked name is the best there is.
    if (access(name.c_str(), R_OK) != 0) name = path;
    return openOn(std::move(file), name);
}

PdfOpening PdfDocument::reopen() const {
    return openOn(impl_->file, nameOf(*impl_->file));
}

int64_t PdfDocument::pageCount() const {
    return std::max(0, impl_->document->pages());
}

std::optional<PdfPage> PdfDocument::page(int64_t index) const {
    if (index < 0 || index >= pageCount()) return std::nullopt;
    auto impl = std::make_shared<PdfPage::Impl>();
    impl->owner = impl_;
    impl->page.reset(impl_->document->create_page(int(index)));
    if (!impl->page) return std::nullopt;
    return PdfPage(std::move(impl));
}

PdfPage::PdfPage(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::string PdfPage::text() const {
    poppler::byte_array utf8 = impl_->page->text().to_utf8();
    return std::string(utf8.begin(), utf8.end());
}

PdfBox PdfPage::cropBox() const {
    poppler::rectf box = impl_->page->page_rect(poppler::crop_box);
    return PdfBox{box.x(), box.y(), box.width(), box.height()};
}

int PdfPage::rotation() const {
    switch (impl_->page->orientation()) {
        case poppler::page::landscape:
            return 90;
        case poppler::page::upside_down:
            return 180;
        case poppler::page::seascape:
            return 270;
        case poppler::page::portrait:
            return 0;
    }
    return 0;
}

std::optional<GreyBitmap> PdfPage::render(double scale, int64_t width, int64_t height) const {
    if (!(scale > 0) || width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX) {
        return std::nullopt;
    }
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_render_hint(poppler::page_renderer::antialiasing);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
    double resolution = scale * POINTS_PER_INCH;
    // A slice from the upright page's top-left corner sets the canvas size exactly.
    poppler::image image = renderer.render_page(impl_->page.get(), resolution, resolution, 0, 0,
                                                int(width), int(height));
    if (!image.is_valid() || image.format() != poppler::image::format_gray8) return std::nullopt;
    GreyBitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    try {
        bitmap.pixels.assign(size_t(width) * size_t(height), WHITE);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    // The slice may come out a pixel off where the size in points rounds differently.
    int64_t rows = std::min<int64_t>(height, image.height());
    size_t columns = size_t(std::min<int64_t>(width, image.width()));
    const char* source = image.const_data();
    for (int64_t row = 0; row < rows; ++row) {
        std::memcpy(bitmap.pixels.data() + size_t(row) * size_t(width),
                    source + size_t(row) * size_t(image.bytes_per_row()), columns);
    }
    return bitmap;
}

}  // namespace tw::platform
