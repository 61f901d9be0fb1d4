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
