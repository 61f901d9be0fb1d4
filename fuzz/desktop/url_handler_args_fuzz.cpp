// The arguments of url-handler, NUL-separated in the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "desktop/applications.h"

// Splits the input into arguments, then traps if an accepted request has an empty scheme or no
// fewer keys than arguments.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tw::Args args;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    // The last argument has no NUL after it, so an input of "a" and one NUL gives "a" and an empty
    // argument.
    if (size > 0) args.push_back(current);
    auto request = tw::urlHandlerRequest(args);
    if (request && (request->scheme.empty() || request->keys.size() >= args.size())) {
        __builtin_trap();
    }
    return 0;
}
