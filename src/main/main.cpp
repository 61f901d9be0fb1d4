// The helper's entry point and its command table: the one place where command names meet the
// functions that perform them, in the order they are compared.
#include "core/dispatch.h"
#include "files/bookmark.h"
#include "files/copy.h"
#include "files/tags.h"
#include "files/trash.h"
#include "terminal/pty.h"

namespace {

using tw::Input;

// Modules (see core/dispatch.h) are named by the stack they load.
constexpr tw::Command COMMANDS[] = {
    {"waveform", Input::WholeArgs, nullptr, "wave"},
    // image-save, image-info: images module
    {"bookmark-make", Input::Stdin, tw::bookmarkMake},
    {"bookmark-resolve", Input::Stdin, tw::bookmarkResolve},
    {"trash", Input::ArgsAfter, tw::trash},
    {"restore", Input::Stdin, tw::restore},
    // apps-for, apps-by-id, url-handler, trusted, arrange
    {"pty", Input::ArgsAfter, tw::ptyMain},
    // cloud, pasteboard-write, pasteboard-read
    {"tags-serve", Input::Stdin, tw::tagsServe},
    {"copy", Input::Stdin, tw::copyMain},
    // file-info, set-default-app
    {"ocr", Input::WholeArgs, nullptr, "ocr", {"OMP_THREAD_LIMIT", "1"}},
    // ocr-pdf: recognition module
    {"ocr-fixture", Input::Stdin, nullptr, "fixture"},
};

}  // namespace

int main(int argc, char** argv) {
    return tw::runHelper(argc, argv, COMMANDS);
}
