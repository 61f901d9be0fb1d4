// Other applications' windows on the X display, through the window manager (the EWMH conventions
// every current X11 manager follows): listing an application's windows, their titles, moving and
// resizing them, reading where they are, and bringing them to the front. Implemented over Xlib and
// the X-Resource extension in windows_linux.cpp. Use from one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// A top-level window of another client: its X window id. Equal ids are the same window.
using WindowId = uint64_t;

// A window's outer frame (decorations included) in root coordinates: origin at the top-left
// corner of the screen, y growing downwards.
struct WindowFrame {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

// How long `place` waits for the window manager to carry a request out.
constexpr std::chrono::milliseconds PLACE_SETTLE{1000};

// True when process `pid` has ended: it no longer exists, or only as a zombie that its parent has
// not yet reaped.
bool processEnded(pid_t pid);

class Windows {
  public:
    // Opens the display named by DISPLAY; null when there is none or it cannot be reached. When the
    // connection breaks later, or the display is still open `limit` after this call (a server that
    // stopped answering blocks every call), `onLost` runs (possibly on another thread) and the
    // process ends with status 0.
    static std::unique_ptr<Windows> open(std::function<void()> onLost,
                                         std::chrono::milliseconds limit);
    ~Windows();
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    // True when a window manager runs that follows the conventions and can place and activate
    // windows (_NET_SUPPORTING_WM_CHECK pointing at a live window that points at itself, and
    // _NET_MOVERESIZE_WINDOW, _NET_FRAME_EXTENTS and _NET_ACTIVE_WINDOW in _NET_SUPPORTED).
    // Asked afresh each time: a manager may end at any moment.
    bool managerReady();

    // The managed windows (_NET_CLIENT_LIST, in the manager's order: oldest first) that belong to
    // process `pid` or to one of its descendants; a window's process is its _NET_WM_PID, else the
    // one the X-Resource extension names for its client. Without a manager, the viewable
    // top-level windows instead. Empty when the process has none or does not exist.
    std::vector<WindowId> windowsOf(pid_t pid);

    // Every managed window (without a manager, every viewable top-level window), in the manager's
    // order.
    std::vector<WindowId> allWindows();

    // The window's title: _NET_WM_NAME, else WM_NAME (as UTF-8). No value when it has none or the
    // window is gone.
    std::optional<std::string> title(WindowId window);

    // Asks the manager to put the window's frame at `target` (a maximised or full-screen window
    // is first restored, since managers keep those where they are), raises it, and waits up to
    // PLACE_SETTLE for the manager to carry it out. Without a manager, moves the window itself.
    // False when the window is gone; the manager may still have refused or adjusted the request:
    // read the result with `frameOf`.
    bool place(WindowId window, const WindowFrame& target);

    // Where the window's frame is now: the client's origin in root coordinates minus the frame
    // extents the manager states (_NET_FRAME_EXTENTS), and the client's size plus them. No value
    // when the window is gone.
    std::optional<WindowFrame> frameOf(WindowId window);

    // Brings the window to the front and gives it the focus (_NET_ACTIVE_WINDOW, as a tool acting
    // for the user). False when the window is gone.
    bool activate(WindowId window);

  private:
    struct State;
    explicit Windows(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tw::platform
