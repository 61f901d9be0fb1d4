// The main executable: the commands that need no heavy library (the clipboard's X11 part is a
// shared object opened for those commands alone), and the hand-over to the modules.
#include "cloud/cloud.h"
#include "desktop/pasteboard.h"
#include "files/bookmark.h"
#include "files/copy.h"
#include "files/tags.h"
#include "files/trash.h"
#include "main/command_table.h"
#include "terminal/pty.h"

namespace {

constexpr tw::CommandFunction FUNCTIONS[] = {
    {"bookmark-make", tw::bookmarkMake},
    {"bookmark-resolve", tw::bookmarkResolve},
    {"trash", tw::trash},
    {"restore", tw::restore},
    {"pty", tw::ptyMain},
    {"cloud", tw::cloudMain},
    {"tags-serve", tw::tagsServe},
    {"copy", tw::copyMain},
    {"pasteboard-write", tw::pasteboardWrite},
    {"pasteboard-read", tw::pasteboardRead},
};
static_assert(tw::holdsExactly(tw::COMMAND_TABLE, "", FUNCTIONS));

}  // namespace

int main(int argc, char** argv) {
    return tw::runHelper(argc, argv, {tw::COMMAND_TABLE, "", FUNCTIONS});
}
