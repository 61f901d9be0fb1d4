// The one reply line of a command that talks to the X display: its own, or the one written when
// the display went away or stopped answering, whichever comes first.
#pragma once

#include <mutex>

#include "core/reply.h"

namespace tw {

class ReplyOnce {
  public:
    // Writes `reply` unless a reply was written already. Safe from any thread; returns once the
    // line is written, so that a process ended right after never cuts it short.
    void emit(const Json& reply) {
        std::lock_guard guard(lock_);
        if (done_) return;
        done_ = true;
        tw::emit(reply);
    }

  private:
    std::mutex lock_;
    bool done_ = false;
};

}  // namespace tw
