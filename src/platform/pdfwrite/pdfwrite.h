// Writing PDF documents whose pages are drawn like any canvas (text stays real, extractable text),
// optionally locked with a password, with pages that readers show rotated.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/textdraw/textdraw.h"

namespace tw::platform {

class PdfWriter {
  public:
    // A writer for a document at `path` whose pages all have the media box 0, 0, width, height
    // (points). With a password, the document needs it to open (AES-256; the same password is the
    // owner's, which grants every permission). No value when the file cannot be created (a missing
    // or read-only folder) or the size is not a positive finite number.
    static std::optional<PdfWriter> create(const std::string& path, double width, double height,
                                           std::optional<std::string> password);
    PdfWriter(PdfWriter&&) noexcept;
    PdfWriter& operator=(PdfWriter&&) = delete;
    ~PdfWriter();  // a writer never closed leaves nothing at `path`

    // Starts a page and gives the canvas to draw it on (points, origin bottom-left), valid until
    // endPage.
    Canvas& beginPage();
    // Ends the page, which readers show turned clockwise by `rotation` degrees (a multiple of 90).
    void endPage(int rotation = 0);

    // Finishes the document and puts it at `path`, replacing what was there, in one step: rotations
    // and password included, so no reader ever sees it half done. False when it could not be
    // written, and then `path` is left as it was.
    bool close();

    struct State;

  private:
    explicit PdfWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tw::platform
