// Request documents and request lines from standard input, read leniently: a value of the wrong
// JSON type counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reply.h"

namespace tw {

// Deepest nesting a request may have. Deeper documents are refused as unparsable: no request of
// ours nests past a few levels, and code that copies or prints a JSON value recurses once a level.
constexpr int REQUEST_MAX_DEPTH = 512;

// Reads standard input to its end and parses it as one JSON text whose top level is an object or
// an array; no value when the input is empty or is not such a text.
std::optional<Json> readStdinJSON();

// The parsing part of readStdinJSON, for any text. Numbers of any size are accepted: one too large
// for a double is read as the largest double of its sign. Strings may carry any bytes through the
// "\udcXX" escapes of core/bytes_text.h; they come out as those bytes.
std::optional<Json> parseRequest(std::string_view text);

// The member `key` of `value` when `value` is an object that has it; else null.
const Json* member(const Json& value, std::string_view key);

std::optional<std::string> stringField(const Json& value, std::string_view key);
std::optional<bool> boolField(const Json& value, std::string_view key);
// A JSON number, integral or not, truncated toward zero and clamped to the 64-bit range.
std::optional<int64_t> intField(const Json& value, std::string_view key);
std::optional<double> numberField(const Json& value, std::string_view key);

// True when `object` is an object whose members are all strings (an empty object included).
bool onlyStringMembers(const Json& object);

// The strings of `value` when it is an array holding strings only; no value for anything else
// (absent, another type, or an array with any item that is not a string).
std::optional<std::vector<std::string>> stringArray(const Json* value);

// Longest request line kept; a longer line is consumed whole and handed out as an empty line, which
// no request parser accepts, so that a runaway writer cannot grow memory without end.
constexpr size_t REQUEST_LINE_MAX = 64u << 20;

// Splits a stream of bytes into lines, whatever the sizes of the pieces that bring them. Line
// terminators ("\n" or "\r\n") are removed; a line longer than `maxLine` comes out empty.
class LineSplitter {
  public:
    explicit LineSplitter(size_t maxLine = REQUEST_LINE_MAX) : maxLine_(maxLine) {}
    // The lines that `bytes` completes, in order.
    std::vector<std::string> feed(std::string_view bytes);
    // At the end of the stream: the last line when it had no terminator.
    std::optional<std::string> finish();

  private:
    std::string take();
    size_t maxLine_;
    std::string pending_;
    bool overlong_ = false;  // inside a line that grew past maxLine_
};

// Lines of a descriptor, read with plain read(2) calls so that the object can be handed to another
// thread after the first lines (no stdio buffer holds bytes back); split by LineSplitter.
class LineReader {
  public:
    explicit LineReader(int fd = 0, size_t maxLine = REQUEST_LINE_MAX) : fd_(fd), lines_(maxLine) {}
    // The next line, or no value at the end of input (or a read error).
    std::optional<std::string> next();

  private:
    int fd_;
    LineSplitter lines_;
    std::vector<std::string> ready_;
    size_t taken_ = 0;
    bool ended_ = false;
};

}  // namespace tw
