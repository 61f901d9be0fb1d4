// Text that may hold any bytes, carried through JSON without loss.
//
// A Linux file name is a string of bytes, not always UTF-8. Replies and requests follow the
// convention of Python's `os.fsdecode` and `os.fsencode` ("surrogateescape"): valid UTF-8 travels
// as the characters it encodes, and each byte that is not part of valid UTF-8 travels as the lone
// surrogate escape "\udc80" to "\udcff" (0xDC00 + the byte). So `json.loads` followed by
// `os.fsencode` gives back the exact bytes of a name, and a name a reply reported can be given back
// in a request.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tw {

using Json = nlohmann::json;

// Appends `bytes` as a quoted JSON string: valid UTF-8 as it stands (with the escapes JSON needs
// for quotes, backslashes and control characters), each other byte as "\udcXX".
void appendJsonString(std::string& out, std::string_view bytes);

// Compact JSON text of `value`, strings written by appendJsonString.
std::string compactJsonText(const Json& value);

// The JSON reader refuses lone surrogates. Before parsing, each lone "\udc80".."\udcff" escape in a
// string is rewritten as "\u0000" followed by the character U+0080..U+00FF, and each "\u0000" as
// two, so that nothing is ambiguous; `lowerLiftedBytes` turns the parsed strings back into bytes.
// Returns no value when the text holds no lone surrogate escape (nothing to rewrite).
std::optional<std::string> liftLoneSurrogates(std::string_view jsonText);

// Undoes liftLoneSurrogates in every string and key of a parsed value.
void lowerLiftedBytes(Json& value);

// `text` with each byte that is not part of valid UTF-8 written as the escape "\udcXX", so that a
// JSON text carrying raw bytes in its strings reads as if they had been escaped: parseRequest
// turns them back into the same bytes. The text itself when it is valid UTF-8.
std::string escapeInvalidBytes(std::string_view text);

// `bytes` as UTF-8 text for data that is not a name: each byte that is not part of valid UTF-8
// becomes U+FFFD, so data of any kind gives a string.
std::string replacingInvalidUtf8(std::string_view bytes);

// True when `text` holds a NUL byte: no path or name can, so requests holding one are refused.
bool holdsNul(std::string_view text);

// True when any string or key inside `value` holds a NUL byte.
bool anyStringHoldsNul(const Json& value);

}  // namespace tw
