// Reading a desktop entry as the application commands do: its display name, and a key's value.
// The first line of the input names the key, the rest is the entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/apps/apps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t newline = input.find('\n');
    std::string key(input.substr(0, newline));
    std::string_view entry = newline == std::string_view::npos ? "" : input.substr(newline + 1);
    tw::platform::applicationDisplayNameIn(entry);
    tw::platform::entryValueIn(entry, key);
    return 0;
}
