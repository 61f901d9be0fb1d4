// The dispatcher: from the command name to the function that performs it.
//
// Commands that need a heavy library stack (audio decoding, pictures, recognition, PDF) live in
// module executables of their own, `tamberwick-helper-MODULE` beside the main executable. The main
// executable links none of those stacks: it replaces itself with the module (same process, same
// standard streams and descriptors, same arguments), and the module dispatches again. So a command
// pays at start-up only for the libraries it uses.
//
// Every executable dispatches with the one command table (src/main/command_table.h) and the
// functions it holds itself; `holdsExactly` lets each check at compile time that it holds exactly
// the commands the table gives it.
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

// A row of the command table.
struct Command {
    std::string_view name;
    Input input;
    std::string_view module = {};  // empty: the main executable holds it
    ModuleEnv env = {};
};

// A command function that an executable holds.
struct CommandFunction {
    std::string_view name;
    CommandMain run;
};

// True when `functions` names exactly the commands of `table` that belong to `module`.
constexpr bool holdsExactly(std::span<const Command> table, std::string_view module,
                            std::span<const CommandFunction> functions) {
    size_t belonging = 0;
    for (const Command& command : table) {
        if (command.module != module) continue;
        ++belonging;
        bool found = false;
        for (const CommandFunction& function : functions)
            found = found || function.name == command.name;
        if (!found) return false;
    }
    return belonging == functions.size();
}

// What one executable is: the module it is ("" for the main executable) and the functions it holds.
struct Executable {
    std::span<const Command> table;
    std::string_view module;
    std::span<const CommandFunction> functions;
};

// Runs the first command of the table whose name equals element 0 of `args`: here when this
// executable holds it, else in its module. An unknown or missing command gets the
// "unknown-command" reply. Returns the exit status (0 once a command returns).
int dispatch(const Executable& executable);

// The whole entry point of an executable.
int runHelper(int argc, char** argv, const Executable& executable);

// The input a command receives from `args`.
Args commandInput(Input input);

}  // namespace tw
