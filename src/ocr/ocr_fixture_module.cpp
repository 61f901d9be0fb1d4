// The module executable of the recognition fixture command: it alone loads the drawing, picture
// and PDF libraries.
#include "core/dispatch.h"
#include "ocr/ocr_fixture.h"

namespace {

constexpr tw::Command COMMANDS[] = {
    {"ocr-fixture", tw::Input::Stdin, tw::ocrFixture},
};

}  // namespace

int main(int argc, char** argv) {
    return tw::runHelper(argc, argv, COMMANDS);
}
