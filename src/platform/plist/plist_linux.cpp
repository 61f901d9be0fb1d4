// Property lists over libplist.
#include "platform/plist/plist.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace tw::platform {
namespace {

// Lets unique_ptr own a plist_t, which is a plain void pointer. Freeing a container also frees the
// nodes inside it, so holding the root is enough.
struct NodeFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeFree>;

std::optional<std::string> stringOf(plist_t item) {
    if (plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
    char* text = nullptr;
    // The library allocates a copy for the caller, which has to be freed once value has taken its
    // contents.
    plist_get_string_val(item, &text);
    if (text == nullptr) return std::nullopt;
    std::string value(text);
    std::free(text);
    return value;
}

// An empty Node means failure. On an early return, array frees itself along with the items
// appended so far. An empty input gives an empty array, which is not a failure.
Node stringArray(const std::vector<std::string>& strings) {
    Node array(plist_new_array());
    if (!array) return array;
    for (const std::string& text : strings) {
        // The C interface ends strings at a NUL byte: such a string cannot be stored faithfully.
        if (text.find('\0') != std::string::npos) return nullptr;
        plist_t item = plist_new_string(text.c_str());
        if (item == nullptr) return nullptr;
        // The array owns item from here on, so freeing it separately would free it twice.
        plist_array_append_item(array.get(), item);
    }
    return array;
}

using Writer = void (*)(plist_t, char**, uint32_t*);

std::optional<std::string> encoded(const std::vector<std::string>& strings, Writer write) {
    Node array = stringArray(strings);
    if (!array) return std::nullopt;
    char* bytes = nullptr;
    uint32_t length = 0;
    write(array.get(), &bytes, &length);
    if (bytes == nullptr) return std::nullopt;
    // The length is passed because binary output can contain zero bytes, at which a C string would
    // end.
    std::string text(bytes, length);
    std::free(bytes);
    return text;
}

}  // namespace

std::optional<std::string> encodeStringArray(const std::vector<std::string>& strings) {
    return encoded(strings, plist_to_bin);
}

std::optional<std::string> encodeStringArrayXml(const std::vector<std::string>& strings) {
    return encoded(strings, plist_to_xml);
}

std::optional<std::vector<std::string>> decodeStringArray(std::string_view bytes) {
    // The parser takes a 32-bit length: without this bound the cast below would turn 4294967296
    // bytes into 0.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    plist_t parsed = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
    Node root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_ARRAY) return std::nullopt;
    std::vector<std::string> strings;
    uint32_t count = plist_array_get_size(root.get());
    for (uint32_t index = 0; index < count; ++index) {
        auto text = stringOf(plist_array_get_item(root.get(), index));
        // One item of another type rejects the whole list: an array of "a" and the number 5 gives
        // no value, while an empty array gives an empty vector.
        if (!text) return std::nullopt;
        strings.push_back(std::move(*text));
    }
    return strings;
}

}  // namespace tw::platform
