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
