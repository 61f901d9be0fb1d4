#include "core/dispatch.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/reply.h"
#include "platform/loadable/loadable.h"

namespace tw {

namespace {

// Replaces this process with the module that holds the command. Returns only on failure.
void runInModule(const Command& command) {
    std::string exe = platform::executableFolder().value_or(".") + "/tamberwick-helper-" +
                      std::string(command.module);
    if (command.env.name) setenv(command.env.name, command.env.value, 0);
    std::vector<char*> argv;
    argv.push_back(exe.data());
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    int error = errno;
    debug("cannot start " + exe + ": " + std::strerror(error));
    emit({{"ok", false}, {"error", "unavailable"}, {"message", std::strerror(error)}});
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

int dispatch(std::span<const Command> table) {
    if (args.empty()) {
        emit({{"error", "unknown-command"}});
        return 0;
    }
    for (const Command& command : table) {
        if (command.name != args[0]) continue;
        if (command.input == Input::FirstArg && args.size() < 2) {
            // `apps-for` without its path: answered here, with no application.
            emit({{"apps", Json::array()}});
        } else if (command.run) {
            debug("command " + args[0]);
            command.run(commandInput(command.input));
        } else {
            runInModule(command);
        }
        return 0;
    }
    emit({{"error", "unknown-command"}});
    return 0;
}

int runHelper(int argc, char** argv, std::span<const Command> table) {
    startUp(argc, argv);
    return dispatch(table);
}

}  // namespace tw
