#include "core/dispatch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/reply.h"
#include "platform/loadable/loadable.h"

namespace tw {

namespace {

// Replaces this process with the module that holds the command, its environment set first.
// Returns only on failure, having answered "unavailable".
void runInModule(const Command& command) {
    auto folder = platform::executableFolder();
    if (!folder) {
        // Never a module from the caller's working folder: that could be anybody's program.
        debug("cannot find the folder of the running executable");
        emit(failureReply("unavailable", "The helper's own folder cannot be found."));
        return;
    }
    std::string exe = *folder + "/tamberwick-helper-" + std::string(command.module);
    if (command.env.name) setenv(command.env.name, command.env.value, 0);
    std::vector<char*> argv;
    argv.push_back(exe.data());
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    int error = errno;
    debug("cannot start " + exe + ": " + std::strerror(error));
    emit(failureReply("unavailable", std::strerror(error)));
}

// A module started directly, without the environment its libraries read while loading, starts
// itself again with it.
bool missesModuleEnvironment(const Command& command) {
    return command.env.name && std::getenv(command.env.name) == nullptr;
}

CommandMain heldFunction(const Executable& executable, std::string_view name) {
    for (const CommandFunction& function : executable.functions) {
        if (function.name == name) return function.run;
    }
    return nullptr;
}

// A command that fails in a way it did not foresee (memory exhausted, a library throwing) still
// answers with a line the parent can read, instead of the process dying on an uncaught exception.
void runGuarded(CommandMain function, const Args& input) {
    try {
        function(input);
    } catch (const std::exception& failure) {
        debug(std::string("command failed: ") + failure.what());
        emit(failureReply("failed", failure.what()));
    }
}

void run(const Executable& executable, const Command& command) {
    if (command.input == Input::FirstArg && args.size() < 2) {
        // `apps-for` without its path: answered here, with no application.
        emit({{"apps", Json::array()}});
        return;
    }
    CommandMain function = heldFunction(executable, command.name);
    if (!function) {
        // The main executable hands over to the module; a module never runs another's commands.
        if (executable.module.empty() && !command.module.empty()) {
            runInModule(command);
        } else {
            emit({{"error", "unknown-command"}});
        }
        return;
    }
    if (missesModuleEnvironment(command)) {
        runInModule(command);
        return;
    }
    if (command.env.name) {
        debug("command " + args[0] + " with " + command.env.name + "=" +
              std::getenv(command.env.name));
    } else {
        debug("command " + args[0]);
    }
    runGuarded(function, commandInput(command.input));
}

}  // namespace

Args commandInput(Input input) {
    switch (input) {
        case Input::WholeArgs:
            return args;
        case Input::ArgsAfter:
            return args.empty() ? Args{} : Args(args.begin() + 1, args.end());
        case Input::FirstArg:
            return args.size() < 2 ? Args{} : Args{args[1]};
        case Input::Stdin:
            return {};
    }
    return {};
}

int dispatch(const Executable& executable) {
    if (!args.empty()) {
        for (const Command& command : executable.table) {
            if (command.name != args[0]) continue;
            run(executable, command);
            return 0;
        }
    }
    emit({{"error", "unknown-command"}});
    return 0;
}

int runHelper(int argc, char** argv, const Executable& executable) {
    startUp(argc, argv);
    return dispatch(executable);
}

}  // namespace tw
