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
