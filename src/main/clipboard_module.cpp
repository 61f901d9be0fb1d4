// The clipboard module executable: the commands that talk to the X display's selections, and so
// link the X client library, and nothing heavier.
#include "desktop/pasteboard.h"
#include "main/command_table.h"

namespace {

constexpr tw::CommandFunction FUNCTIONS[] = {
    {"pasteboard-write", tw::pasteboardWrite},
    {"pasteboard-read", tw::pasteboardRead},
};
static_assert(tw::holdsExactly(tw::COMMAND_TABLE, "clipboard", FUNCTIONS));

}  // namespace

int main(int argc, char** argv) {
    return tw::runHelper(argc, argv, {tw::COMMAND_TABLE, "clipboard", FUNCTIONS});
}
