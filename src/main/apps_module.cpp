// The applications module executable: the commands that ask the desktop's application registry
// (GIO), and so link it, the window arrangement among them (it opens documents through it).
// `file-info` opens its picture, media and PDF readers only on demand.
#include "desktop/applications.h"
#include "desktop/arrange.h"
#include "files/file_info.h"
#include "main/command_table.h"

namespace {

constexpr tw::CommandFunction FUNCTIONS[] = {
    {"apps-for", tw::appsFor},
    {"apps-by-id", tw::appsById},
    {"url-handler", tw::urlHandler},
    {"arrange", tw::arrange},
    {"file-info", tw::fileInfo},
    {"set-default-app", tw::setDefaultApp},
};
static_assert(tw::holdsExactly(tw::COMMAND_TABLE, "apps", FUNCTIONS));

}  // namespace

int main(int argc, char** argv) {
    return tw::runHelper(argc, argv, {tw::COMMAND_TABLE, "apps", FUNCTIONS});
}

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: GLib 2.74's MIME database loses a few bytes that it allocates itself while
// guessing or describing a type (inside g_content_type_guess and g_content_type_get_description);
// not ours to check. The rule names the allocating library, since libgio has no frame pointers for
// the leak checker to see further: objects we fail to release are allocated by libglib and
// libgobject and are still reported. FFmpeg's libavformat brings libsrt, whose start-up code keeps
// an object the checker sometimes cannot follow. The leak checker reads these rules at start-up.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgio-2.0.so\nleak:libsrt-gnutls.so\n";
}
#endif
