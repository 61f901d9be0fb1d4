// The audio module executable: the commands that decode audio, and so link the decoders.
#include "core/dispatch.h"
#include "wave/waveform.h"

namespace {

using tw::Input;

constexpr tw::Command COMMANDS[] = {
    {"waveform", Input::WholeArgs, tw::waveformMain},
};

}  // namespace

int main(int argc, char** argv) {
    return tw::runHelper(argc, argv, COMMANDS);
}
