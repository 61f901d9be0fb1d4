// Process-wide state, set once at start-up before any command runs and only read afterwards.
#pragma once

#include <string>
#include <vector>

namespace tw {

using Args = std::vector<std::string>;

// True when TAMBERWICK_HELPER_DEBUG is in the environment, whatever its value.
extern bool debugOn;
// The command-line arguments without the program path; element 0 is the command name.
extern Args args;

// Sets the state above from the environment and the command line, and resets what a process may
// inherit from its parent that would change how commands behave (signal dispositions and mask).
void startUp(int argc, char** argv);

}  // namespace tw
