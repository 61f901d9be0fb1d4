// The connection to the X display shared by the window and clipboard layers: opening it, atoms,
// properties, protocol errors caught instead of ending the process, and waiting for events with a
// deadline. Only the X11 layers include this header (it brings in Xlib's names).
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

using Clock = std::chrono::steady_clock;

// Longest atom name this process makes or looks up. The server keeps every atom until it resets
// and the protocol counts a name's length in 16 bits: longer names are nobody's selection or type.
constexpr size_t ATOM_NAME_MAX = 4096;

// A property's value as read: its type, its format (8, 16 or 32) and its items packed as the
// format says (32-bit items as 4 bytes each, in this machine's order).
struct Property {
    Atom type = 0;
    int format = 0;
    std::string bytes;
    // The 32-bit items, for format 32.
    std::vector<uint32_t> items32() const;
};

class XConnection {
  public:
    // How the time limit of `open` is kept.
    enum class Guard {
        // A thread of its own, which waits out the limit: for any process.
        Thread,
        // A timer signal (SIGALRM) that shuts the connection's socket down, upon which the call
        // waiting on the display fails as if the connection broke. Only for a process with this
        // one thread and no other use of SIGALRM; on a small machine a second thread makes every
        // later fork, change of the address space and the exit dearer.
        TimerSignal,
    };

    // Opens the display named by DISPLAY. No value when there is none or it cannot be reached.
    // When the connection breaks later, or the connection is still open `limit` after this call (a
    // server that stopped answering blocks every call, opening included), `onLost` runs (on the
    // thread that noticed, while this connection may be in use on another: it must not use it)
    // and the process then ends with status 0. A zero `limit` sets none.
    static std::unique_ptr<XConnection> open(std::function<void()> onLost = {},
                                             std::chrono::milliseconds limit = {},
                                             Guard guard = Guard::Thread);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* display() const { return display_; }
    Window root() const;

    // The atom named `name`, made when missing; 0 for an empty or overlong name.
    Atom atom(std::string_view name);
    // The atoms of all `names` in one round trip, made when missing; 0 for an empty or overlong
    // name.
    std::vector<Atom> atoms(const std::vector<std::string>& names);
    // The atom named `name` only when the server already knows it (looking up never makes one):
    // no value for an empty or overlong name or one nobody has made.
    std::optional<Atom> existingAtom(std::string_view name);
    // The names of `atoms` in one round trip; an atom that is not valid gets an empty name.
    std::vector<std::string> atomNames(const std::vector<Atom>& atoms);

    // Reads property `name` of `window`, at most `maxBytes` of it. No value when the window or the
    // property does not exist, or it is larger than `maxBytes` (then `tooLarge` is set when given).
    std::optional<Property> property(Window window, Atom name, size_t maxBytes = 1 << 20,
                                     bool* tooLarge = nullptr);
    // The first 32-bit item of a property of type `type`, when there is one.
    std::optional<uint32_t> cardinal(Window window, Atom name, Atom type);

    // Runs `work` with protocol errors caught, then waits for the server to have handled it all
    // (with `sync` false, `work` must end with a request that waits for its reply). Returns the
    // first error code that its requests brought (0 when none did): a window that vanished
    // meanwhile (BadWindow) is an ordinary outcome, never the end of the process.
    int trapped(const std::function<void()>& work, bool sync = true);

    // Before the connection passes to a child process: everything sent, no watchdog, nothing run
    // when the connection breaks (the child ends quietly).
    void handOver();
    // In the parent after handing over: forgets the connection without closing it for the child.
    void abandon();

    // The next event for which `wanted` is true, waiting at most until `deadline`; events that do
    // not match stay queued. No value at the deadline.
    std::optional<XEvent> waitFor(const std::function<bool(const XEvent&)>& wanted,
                                  Clock::time_point deadline);
    // The next event of any kind, waiting at most until `deadline`.
    std::optional<XEvent> next(Clock::time_point deadline);

    // The server's time now, read through a property change on `window` (which must select
    // PropertyChangeMask). 0 when the server does not answer before `deadline`.
    Time serverTime(Window window, Clock::time_point deadline);
    // The same in two steps, so that other requests share the round trip: `askTime` changes the
    // property `stamp` of `window`, and `toldTime` waits for the change's notice.
    void askTime(Window window, Atom stamp);
    Time toldTime(Window window, Atom stamp, Clock::time_point deadline);

  private:
    struct Watchdog;
    XConnection(Display* display, std::shared_ptr<Watchdog> watchdog, bool timed);
    bool waitReadable(Clock::time_point deadline);
    void stopGuarding();
    Display* display_;
    std::shared_ptr<Watchdog> watchdog_;
    bool timed_ = false;  // guarded by the timer signal
};

}  // namespace tw::platform
