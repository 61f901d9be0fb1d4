// The text-recognition module executable: the commands that load the recogniser and the picture
// decoder.
#include <unistd.h>

#include <cstdlib>

#include "core/dispatch.h"
#include "ocr/ocr_picture.h"

namespace {

constexpr tw::Command COMMANDS[] = {
    {"ocr", tw::Input::WholeArgs, tw::ocrPicture},
};

// The recogniser's thread pool reads its limit once, while loading: without a limit of one thread
// it is several times slower in wall time here. The main executable sets it before starting the
// module; started any other way, the module starts itself again with it set.
void limitRecognizerThreads(char** argv) {
    if (std::getenv("OMP_THREAD_LIMIT") != nullptr) return;
    setenv("OMP_THREAD_LIMIT", "1", 0);
    execv("/proc/self/exe", argv);
}

}  // namespace

int main(int argc, char** argv) {
    limitRecognizerThreads(argv);
    return tw::runHelper(argc, argv, COMMANDS);
}
