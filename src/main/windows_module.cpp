// The windows module executable: the permission check for driving other applications' windows,
// which needs the X client library alone.
#include "desktop/accessibility.h"
#include "main/command_table.h"

namespace {

constexpr tw::CommandFunction FUNCTIONS[] = {
    {"trusted", tw::trustedCommand},
};
static_assert(tw::holdsExactly(tw::COMMAND_TABLE, "windows", FUNCTIONS));

}  // namespace

int main(int argc, char** argv) {
    return tw::runHelper(argc, argv, {tw::COMMAND_TABLE, "windows", FUNCTIONS});
}
