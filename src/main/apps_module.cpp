// The applications module executable: the commands that use the desktop's application registry
// (GIO), among them the window arrangement, which opens documents through it.
#include "desktop/arrange.h"
#include "main/command_table.h"

namespace {

constexpr tw::CommandFunction FUNCTIONS[] = {
    {"arrange", tw::arrange},
};
static_assert(tw::holdsExactly(tw::COMMAND_TABLE, "apps", FUNCTIONS));

}  // namespace

int main(int argc, char** argv) {
    return tw::runHelper(argc, argv, {tw::COMMAND_TABLE, "apps", FUNCTIONS});
}
