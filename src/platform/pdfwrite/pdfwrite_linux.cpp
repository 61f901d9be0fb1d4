/*
 * Draws a PDF through cairo into a temporary draft, then puts it at the target path on close.
 * Cairo hands its bytes to a callback that appends them to the draft and records a failed write,
 * while endPage collects one rotation per page. Closing commits the draft itself when no page is
 * turned and no password is set; otherwise a second temporary file is filled from it and committed
 * instead. Calls run as beginPage, drawing, endPage for each page, with close last.
 */
#include "platform/pdfwrite/pdfwrite.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <unistd.h>

#include <cmath>

#include "platform/loadable/loadable.h"
#include "platform/outfile/outfile.h"
#include "platform/pdfwrite/pdffinish.h"

namespace tw::platform {

struct PdfWriter::State {
    std::string path;
    std::optional<std::string> password;
    double height = 0;
    // cairo writes here; with a password this is only the plain draft that qpdf then locks.
    OutFile draft;
    cairo_surface_t* surface = nullptr;
    cairo_t* context = nullptr;
    std::optional<Canvas> page;
    std::vector<int> rotations;
    bool failed = false;

    State(std::string p, std::optional<std::string> pw, double h, OutFile f)
        : path(std::move(p)), password(std::move(pw)), height(h), draft(std::move(f)) {}
    // Destroying an unfinished surface makes cairo write out its remaining bytes, so this must
    // happen in the body, while `draft` still exists. The canvas goes before the context it draws
    // on.
    ~State() {
        page.reset();
        if (context != nullptr) cairo_destroy(context);
        if (surface != nullptr) cairo_surface_destroy(surface);
    }
};

namespace {

cairo_status_t writeToDraft(void* closure, const unsigned char* data, unsigned int length) {
    auto* state = static_cast<PdfWriter::State*>(closure);
    if (!state->draft.write({reinterpret_cast<const char*>(data), length})) {
        state->failed = true;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

// Full turns count as unturned: 0, 360 and -720 leave remainder 0, while 450 leaves 90.
bool anyRotated(const std::vector<int>& rotations) {
    for (int rotation : rotations) {
        if (rotation % 360 != 0) return true;
    }
    return false;
}

// Rewrites the draft at `from` to `to` with the page rotations and the password (user and owner
// alike) that cairo cannot write.
bool finishDocument(const std::string& from, const std::string& to,
                    const std::vector<int>& rotations, const std::optional<std::string>& password) {
    auto* finish =
        Loadable::beside(PDFFINISH_OBJECT).function<PdfFinishFunction>(PDFFINISH_FUNCTION);
    if (finish == nullptr) return false;
    return finish(from.c_str(), to.c_str(), rotations.data(), rotations.size(),
                  password ? password->c_str() : nullptr) == 1;
}

}  // namespace

PdfWriter::PdfWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
PdfWriter::PdfWriter(PdfWriter&&) noexcept = default;
PdfWriter::~PdfWriter() = default;

std::optional<PdfWriter> PdfWriter::create(const std::string& path, double width, double height,
                                           std::optional<std::string> password) {
    bool sized = std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0;
    if (!sized) return std::nullopt;
    auto draft = OutFile::create(path);
    if (!draft) return std::nullopt;
    auto state = std::make_unique<State>(path, std::move(password), height, std::move(*draft));
    // Cairo keeps this raw pointer for its callback; holding State on the heap keeps the address
    // valid when the PdfWriter is moved.
    state->surface = cairo_pdf_surface_create_for_stream(writeToDraft, state.get(), width, height);
    if (cairo_surface_status(state->surface) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    state->context = cairo_create(state->surface);
    if (cairo_status(state->context) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return PdfWriter(std::move(state));
}

Canvas& PdfWriter::beginPage() {
    state_->page.reset();
    // Paired with the restore in endPage, so clips and transforms set on one page don't carry into
    // the next.
    cairo_save(state_->context);
    state_->page.emplace(Canvas::onCairo(state_->context, state_->height));
    return *state_->page;
}

void PdfWriter::endPage(int rotation) {
    state_->page.reset();
    // Unturned pages are recorded too, because qpdf matches rotations to pages by position.
    state_->rotations.push_back(rotation);
    cairo_restore(state_->context);
    cairo_show_page(state_->context);
}

bool PdfWriter::close() {
    State& state = *state_;
    state.page.reset();
    cairo_destroy(state.context);
    state.context = nullptr;
    // Finishing flushes the rest of the document through writeToDraft, so errors can be judged
    // only after it.
    cairo_surface_finish(state.surface);
    bool drawn = cairo_surface_status(state.surface) == CAIRO_STATUS_SUCCESS && !state.failed;
    cairo_surface_destroy(state.surface);
    state.surface = nullptr;
    if (!drawn) return false;
    if (!state.password && !anyRotated(state.rotations)) return state.draft.commit();

    // qpdf reads the draft while writing, so its output needs a file of its own.
    auto finished = OutFile::create(state.path);
    if (!finished) return false;
    if (!finishDocument(state.draft.tempPath(), finished->tempPath(), state.rotations,
                        state.password)) {
        return false;
    }
    return finished->commit();
}

}  // namespace tw::platform
