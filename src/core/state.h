// Process-wide state, set once at start-up before any command runs and only read afterwards.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tw {

using Args = std::vector<std::string>;

// True when TAMBERWICK_HELPER_DEBUG is in the environment, whatever its value.
extern bool debugOn;
// Descriptor on which the parent may open the terminal session's control channel.
extern int ctlFD;
// Serialises writes of control messages.
extern std::mutex ctlLock;
// Where control messages go: standard error until the terminal session finds descriptor 3 open.
extern int ctlOut;
// The status flag of a file whose contents live only in the cloud.
extern const uint32_t SF_DATALESS_FLAG;
// The command-line arguments without the program path; element 0 is the command name.
extern Args args;

// Sets the state above from the environment and the command line, and resets what a process may
// inherit from its parent that would change how commands behave (signal dispositions and mask).
void startUp(int argc, char** argv);

// The dataless test on a path: a status call (lstat when `followLinks` is false) that succeeds and
// reports SF_DATALESS_FLAG. A failed status call means not dataless.
bool isDataless(const std::string& path, bool followLinks);

}  // namespace tw
