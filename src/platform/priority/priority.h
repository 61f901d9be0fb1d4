// Process priority.
#pragma once

namespace tw::platform {

// Moves the calling thread, and every thread it starts from now on, to the lowest CPU priority and
// the idle I/O class, so that long background work never slows what the user is doing. On Linux
// both are per thread and inherited only by threads started later: call it before starting any.
// Returns false when the system refused either change.
bool lowerToBackground();

}  // namespace tw::platform
