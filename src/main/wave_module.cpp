// The audio module executable: the commands that decode audio, and so link the decoders.
#include "main/command_table.h"
#include "wave/waveform.h"

namespace {

constexpr tw::CommandFunction FUNCTIONS[] = {
    {"waveform", tw::waveformMain},
};
static_assert(tw::holdsExactly(tw::COMMAND_TABLE, "wave", FUNCTIONS));

}  // namespace

int main(int argc, char** argv) {
    return tw::runHelper(argc, argv, {tw::COMMAND_TABLE, "wave", FUNCTIONS});
}
