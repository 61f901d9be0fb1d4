#include "core/options.h"
#include "core/reply.h"
#include "desktop/accessibility.h"

namespace tw {

bool trusted(bool /*prompt*/) {
    auto windows = Windows::open();
    return windows && windows->managerReady();
}

void trustedCommand(const Args& arguments) {
    emit({{"trusted", trusted(hasFlag(arguments, "--prompt"))}});
}

}  // namespace tw
