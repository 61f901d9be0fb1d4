// Property lists holding a list of strings, the form the tag list attribute takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// The published binary property list format, version 1.0 ("bplist00"), of an array of strings.
// No value when the list cannot be encoded.
std::optional<std::string> encodeStringArray(const std::vector<std::string>& strings);

// The XML property list format, version 1.0, of an array of strings. No value when the list cannot
// be encoded.
std::optional<std::string> encodeStringArrayXml(const std::vector<std::string>& strings);

// The strings of a property list in any format this platform reads (binary or XML) whose root is an
// array of strings. No value when the bytes are no property list or hold anything else.
std::optional<std::vector<std::string>> decodeStringArray(std::string_view bytes);

}  // namespace tw::platform
