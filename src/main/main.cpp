// The helper's entry point and its command table: the one place where command names meet the
// functions that perform them, in the order they are compared.
#include "core/dispatch.h"
#include "files/copy.h"

namespace {

using tw::Input;

// Modules (see core/dispatch.h) are named by the stack they load.
constexpr tw::Command COMMANDS[] = {
    // waveform: audio module
    // image-save, image-info: images module
    // bookmark-make, bookmark-resolve, trash, restore
    // apps-for, apps-by-id, url-handler, trusted, arrange
    // pty, cloud, pasteboard-write, pasteboard-read, tags-serve
    {"copy", Input::Stdin, tw::copyMain},
    // file-info, set-default-app
    {"ocr", Input::WholeArgs, nullptr, "ocr", {"OMP_THREAD_LIMIT", "1"}},
    // ocr-pdf, ocr-fixture: recognition modules
};

}  // namespace

int main(int argc, char** argv) { return tw::runHelper(argc, argv, COMMANDS); }
