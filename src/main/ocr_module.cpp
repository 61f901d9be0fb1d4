// The text-recognition module executable: the commands that load the recogniser, the picture
// decoder and the PDF renderer.
#include <unistd.h>

#include "main/command_table.h"
#include "ocr/ocr_pdf.h"
#include "ocr/ocr_picture.h"

namespace {

constexpr tw::CommandFunction FUNCTIONS[] = {
    {"ocr", tw::ocrPicture},
    {"ocr-pdf", tw::ocrPdf},
};
static_assert(tw::holdsExactly(tw::COMMAND_TABLE, "ocr", FUNCTIONS));

}  // namespace

int main(int argc, char** argv) {
    int status = tw::runHelper(argc, argv, {tw::COMMAND_TABLE, "ocr", FUNCTIONS});
    // The reply is written (straight to the descriptor, nothing is buffered). Tearing down the
    // recogniser's engines and the decoder only frees memory the system takes back at once, and
    // cost a good part of a second of wall time on a small page.
    _exit(status);
}

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: fontconfig, through which poppler finds the fonts a PDF does not embed, keeps
// its configuration for the life of the process in a form the leak checker cannot follow; it would
// be reported as a leak that is not ours. The leak checker reads these rules at start-up.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

// The list of suppressions used would go to standard error, which carries only debug lines.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif
