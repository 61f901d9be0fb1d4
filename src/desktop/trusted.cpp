#include "core/options.h"
#include "core/reply.h"
#include "desktop/accessibility.h"
#include "desktop/reply_once.h"

namespace tw {

namespace {

// A display that does not answer within this long cannot be driven either.
constexpr std::chrono::seconds TRUSTED_LIMIT{10};

}  // namespace

bool trusted(Windows* windows, bool /*prompt*/) {
    return windows && windows->managerReady();
}

void trustedCommand(const Args& arguments) {
    bool prompt = hasFlag(arguments, "--prompt");
    ReplyOnce reply;
    auto windows = Windows::open([&reply] { reply.emit({{"trusted", false}}); }, TRUSTED_LIMIT);
    reply.emit({{"trusted", trusted(windows.get(), prompt)}});
}

}  // namespace tw
