// The command table and the dispatcher.
//
// Commands that need a heavy library stack (audio decoding, pictures, recognition, PDF) live in
// module executables of their own, `tamberwick-helper-NAME` beside the main executable. The main
// executable links none of those stacks: it replaces itself with the module (same process, same
// standard streams and descriptors, same arguments), and the module dispatches again with its own
// table. So a command pays at start-up only for the libraries it uses.
#pragma once

#include <span>
#include <string_view>

#include "core/state.h"

namespace tw {

// What a command function receives.
enum class Input {
    WholeArgs,  // `args` unchanged, command name included
    ArgsAfter,  // `args` from element 1 on
    FirstArg,   // element 1 of `args` (a path)
    Stdin,      // nothing: the command reads standard input itself
};

using CommandMain = void (*)(const Args& input);

// An environment variable a module needs from the moment its process starts (a library may read
// it while loading, before `main`). Set only when the environment does not already hold it.
struct ModuleEnv {
    const char* name = nullptr;
    const char* value = nullptr;
};

struct Command {
    std::string_view name;
    Input input;
    CommandMain run = nullptr;     // built into this executable
    std::string_view module = {};  // else: the module executable that has it
    ModuleEnv env = {};
};

// Runs the first command of `table` whose name equals element 0 of `args`. An unknown or missing
// command gets the "unknown-command" reply. Returns the exit status (0 once a command returns).
int dispatch(std::span<const Command> table);

// The whole entry point of an executable with the given table.
int runHelper(int argc, char** argv, std::span<const Command> table);

// The input a command receives from `args`.
Args commandInput(Input input);

}  // namespace tw
