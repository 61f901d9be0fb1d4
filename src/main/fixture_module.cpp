// The module executable of the recognition fixture command: it alone loads the drawing libraries;
// the picture encoders and the PDF rewriter come from shared objects beside it, opened only for the
// requests that need them.
#include "main/command_table.h"
#include "ocr/ocr_fixture.h"

namespace {

constexpr tw::CommandFunction FUNCTIONS[] = {
    {"ocr-fixture", tw::ocrFixture},
};
static_assert(tw::holdsExactly(tw::COMMAND_TABLE, "fixture", FUNCTIONS));

}  // namespace

int main(int argc, char** argv) {
    return tw::runHelper(argc, argv, {tw::COMMAND_TABLE, "fixture", FUNCTIONS});
}
