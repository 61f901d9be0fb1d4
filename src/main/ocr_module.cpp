// The text-recognition module executable: the commands that load the recogniser, the picture
// decoder and the PDF renderer.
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
    return tw::runHelper(argc, argv, {tw::COMMAND_TABLE, "ocr", FUNCTIONS});
}
