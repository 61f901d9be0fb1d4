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

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: fontconfig keeps the configuration and font patterns it loads for the life of
// the process in a form the leak checker cannot follow, and x265 keeps encoder tables until exit;
// both are reported as leaks that are not ours. The leak checker reads these rules at start-up.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libx265.so\n";
}

// The encoders opened at run time (libvips' JPEG writer among them) keep thread-local state in
// dynamic TLS, whose ranges this toolchain's leak checker misreads while scanning the encoder's
// worker threads at exit: it crashes and fails the run. Not tracking dynamic TLS avoids that; what
// those libraries keep there is theirs, not ours to check.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif
