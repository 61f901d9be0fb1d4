// Opening documents and tiling their windows into given rectangles.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/reply.h"
#include "core/state.h"
#include "platform/windows/windows.h"

namespace tw {

// How long the opens may take together, and how long the window search lasts after them.
constexpr std::chrono::seconds ARRANGE_OPEN_WAIT{15};
constexpr std::chrono::seconds ARRANGE_SEARCH_WAIT{20};
// Time for placing and reading back windows past the two waits, before a display that stopped
// answering counts as gone.
constexpr std::chrono::seconds ARRANGE_SLACK{30};
// Pause between two passes of the window search.
constexpr std::chrono::milliseconds ARRANGE_PASS_PAUSE{200};
// How far a window may land from its target corner, and grow past its target size, in pixels.
constexpr double ARRANGE_TOLERANCE = 24;

// The window search's length: TAMBERWICK_ARRANGE_SEARCH_SECONDS when it holds a positive decimal
// number (tests shorten the wait for windows that never come), else ARRANGE_SEARCH_WAIT.
std::chrono::milliseconds arrangeSearchWait();

// One document of the request, and what became of it.
struct Pending {
    std::string path;
    platform::WindowFrame rect;                   // the target rectangle
    std::optional<pid_t> app;                     // the process that opened the document
    std::optional<std::string> appName;           // the application chosen to open it
    std::optional<std::string> outcome;           // set once the item is resolved
    std::optional<std::string> detail;            // explanation going with some outcomes
    std::optional<platform::WindowFrame> actual;  // the frame read back after placing
};

// The items of an `arrange` request: no value when it is not an object whose "items" is an array
// of objects, or when a path holds a NUL byte. Objects lacking "path", "x", "y", "w" or "h", or
// holding one of another type, are left out.
std::optional<std::vector<Pending>> parseArrangeRequest(const Json& request);

// The outcome of a placed window read back at `actual` (or not read back) for `target`: "placed"
// within ARRANGE_TOLERANCE of the target's corner, with the "larger than the tile" detail when it
// kept a size more than ARRANGE_TOLERANCE past the target's; else "failed".
void decide(Pending& item, bool placedOk, const std::optional<platform::WindowFrame>& actual);

// The reply object of one item.
Json replyItem(const Pending& item);

// The `arrange` command: reads its request document from standard input.
void arrange(const Args& input);

}  // namespace tw
