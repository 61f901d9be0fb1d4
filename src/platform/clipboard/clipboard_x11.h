// What the clipboard reader and the owner process of the shared object share.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/clipboard/clipboard.h"
#include "platform/xdisplay/xdisplay.h"

namespace tw::platform {

// One target as the owner serves it: its bytes stay the caller's. The owner process never returns
// from ownSelectionOnDisplay, so the caller's bytes outlive it; a copy would only double what the
// owner keeps for as long as the selection lasts.
struct OfferedTarget {
    std::string name;
    std::string_view bytes;
};

// ownSelection and ClipboardReader::open on the display, as the shared object does them.
OwnOutcome ownSelectionOnDisplay(const std::string& selection,
                                 const std::vector<OfferedTarget>& targets,
                                 std::function<void()> onLost);
std::unique_ptr<ClipboardReader> openDisplayReader(const std::string& selection,
                                                   std::function<void()> onLost);

// A connection for the clipboard alone. Xlib sets up the keyboard extension of every display it
// opens, two round trips that reading or owning a selection never needs.
std::unique_ptr<XConnection> openClipboardConnection(
    std::function<void()> onLost, std::chrono::milliseconds limit,
    XConnection::Guard guard = XConnection::Guard::Thread);

// A property that our owner processes set on their window: a reader that finds it on the
// selection's owner knows the owner is ours, and may end it.
inline constexpr const char* OWNER_MARK = "_TAMBERWICK_CLIPBOARD_OWNER";

// The property a reader asks conversions into, on its own window.
inline constexpr const char* READER_PROPERTY = "_TAMBERWICK_CLIPBOARD_DATA";

}  // namespace tw::platform
