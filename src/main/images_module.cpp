// The picture metadata module executable: the commands that read and write picture metadata, and
// so link exiv2. Pixels are decoded and encoded by a shared object it opens only for that.
#include "images/image_info.h"
#include "images/image_save.h"
#include "main/command_table.h"

namespace {

constexpr tw::CommandFunction FUNCTIONS[] = {
    {"image-save", tw::imageSave},
    {"image-info", tw::imageInfo},
};
static_assert(tw::holdsExactly(tw::COMMAND_TABLE, "images", FUNCTIONS));

}  // namespace

int main(int argc, char** argv) {
    return tw::runHelper(argc, argv, {tw::COMMAND_TABLE, "images", FUNCTIONS});
}

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: x265, behind the HEIC writer, keeps encoder tables until exit, reported as a
// leak that is not ours. The leak checker reads these rules at start-up.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}

// The pixel encoders opened at run time (libvips' JPEG writer among them) keep thread-local state
// in dynamic TLS, whose ranges this toolchain's leak checker misreads while scanning the encoder's
// worker threads at exit: it crashes and fails the run. Not tracking dynamic TLS avoids that.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif
