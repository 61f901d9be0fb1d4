// The small operations the window arrangement performs on other applications' windows, and the
// check that the helper may drive them. On this desktop they go through the X window manager: a
// window is an X window, its "AXTitle" is its title, and no window property names the document a
// window shows ("AXDocument" is always absent), so windows match documents by title.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "platform/windows/windows.h"

namespace tw {

using platform::WindowId;
using platform::Windows;

// True when the helper can move and activate other applications' windows: the X display could be
// opened (`windows` is not null) and a window manager runs that follows the conventions for it.
// `prompt` would ask the user for a permission; there is none to ask for here, so it changes
// nothing.
bool trusted(Windows* windows, bool prompt);

// The `trusted` command: the whole argument list; replies {"trusted": bool}.
void trustedCommand(const Args& arguments);

// The windows of the application with process `pid` (and of the processes it started), in the
// order the window manager lists them; empty when it shows none or does not run.
std::vector<WindowId> windowsOf(Windows& windows, pid_t pid);

// One attribute of a window: "AXTitle" (its title) or "AXDocument" (never present here); no
// value when the window has none or is gone.
std::optional<std::string> axCopy(Windows& windows, WindowId window, std::string_view attribute);

// How surely a window shows the document at `path`: 2 when its document attribute names it, 1
// when its title does, 0 otherwise.
int matchScore(Windows& windows, WindowId window, const std::string& path);
// The same from the attributes themselves.
int matchScore(const std::optional<std::string>& document, const std::optional<std::string>& title,
               const std::string& path);

// Moves and resizes the window's frame to the rectangle and raises it; true when the window
// manager was asked (the window exists).
bool place(Windows& windows, WindowId window, double x, double y, double w, double h);

// The window's frame as {x, y, w, h}, or no value when it cannot be read.
std::optional<platform::WindowFrame> frameOf(Windows& windows, WindowId window);

}  // namespace tw
