// Windows of other clients over Xlib, the EWMH conventions and the X-Resource extension.
#include "platform/windows/windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>

#include "platform/xdisplay/xdisplay.h"

namespace tw::platform {

namespace {

// _NET_WM_MOVERESIZE_WINDOW flags: the frame's north-west corner is the reference point, all four
// values are given, and the request comes from a tool acting for the user (source 2), which
// managers honour more readily than an application's own.
constexpr long MOVE_RESIZE_FLAGS =
    NorthWestGravity | (1 << 8) | (1 << 9) | (1 << 10) | (1 << 11) | (2 << 12);
constexpr long SOURCE_TOOL = 2;
// The protocol carries positions and sizes in 16 bits.
constexpr double COORDINATE_MAX = 32767;
constexpr long STATE_REMOVE = 0;

// Every process's parent, from /proc.
std::multimap<pid_t, pid_t> childrenByParent() {
    // A parent may have several children, hence the multimap. When /proc cannot be opened the map
    // stays empty, and `family` then holds just the process it was asked about.
    std::multimap<pid_t, pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Names such as "self" give 0 and names with trailing letters leave `end` short of the
        // terminator, so only purely numeric entries pass.
        if (pid <= 0 || *end != '\0') continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        // A process can end between the directory listing and this read; it is then left out.
        if (!std::getline(stat, line)) continue;
        // The command name in parentheses may hold anything, a ")" too: the fields follow the
        // last one.
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        // For "42 (a) b) S 7 ..." the scan starts after the last parenthesis and yields state S
        // and parent 7.
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
        children.emplace(static_cast<pid_t>(parent), static_cast<pid_t>(pid));
    }
    closedir(proc);
    return children;
}

// `pid` and every process below it.
std::set<pid_t> family(pid_t pid) {
    // The family is walked over one snapshot of the process table, so a child started after the
    // scan is not found.
    std::set<pid_t> members{pid};
    auto children = childrenByParent();
    std::vector<pid_t> open{pid};
    while (!open.empty()) {
        pid_t parent = open.back();
        open.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            // A process is queued only when newly inserted. The /proc scan is not atomic, so
            // reused ids could form a loop in the map, and this test still ends the walk.
            if (members.insert(it->second).second) open.push_back(it->second);
        }
    }
    return members;
}

// The state letter of a process ("R", "S", "Z"...), 0 when it does not exist.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    size_t close = line.rfind(')');
    // The letter stands two places after the parenthesis, as in "42 (sh) S 1", so the line must
    // hold at least `close + 3` characters.
    if (close == std::string::npos || line.size() < close + 3) return 0;
    return line[close + 2];
}

// The field order is the order of the items in _NET_FRAME_EXTENTS, which `extentsOf` relies on
// when it fills the struct by position.
struct Extents {
    long left = 0, right = 0, top = 0, bottom = 0;
};

}  // namespace

// Holds the connection and does the protocol work behind the public class. The helpers that read
// properties or geometry run their requests inside `trapped`, whose error state is shared and
// reset by each call, so they must not be called from within another trap.
struct Windows::State {
    std::unique_ptr<XConnection> x;
    std::map<std::string, Atom> atoms;

    // Interning a name costs a round trip to the server, so each result is kept for as long as the
    // connection lives.
    Atom atom(const char* name) {
        auto found = atoms.find(name);
        if (found != atoms.end()) return found->second;
        Atom made = x->atom(name);
        atoms.emplace(name, made);
        return made;
    }

    Display* display() const { return x->display(); }

    // Empty when the window is gone, the property is missing or has another type, or the value
    // exceeds 1 MiB (262144 ids); callers cannot tell these cases apart.
    std::vector<Window> windowList(Window window, const char* name) {
        auto value = x->property(window, atom(name), 1 << 20);
        if (!value || value->type != XA_WINDOW || value->format != 32) return {};
        auto items = value->items32();
        return {items.begin(), items.end()};
    }

    // Like `windowList`, but for properties of type ATOM, with the same empty result for every
    // failure.
    std::vector<Atom> atomList(Window window, const char* name) {
        auto value = x->property(window, atom(name), 1 << 20);
        if (!value || value->type != XA_ATOM || value->format != 32) return {};
        auto items = value->items32();
        return {items.begin(), items.end()};
    }

    bool supports(const std::vector<Atom>& supported, const char* name) {
        return std::find(supported.begin(), supported.end(), atom(name)) != supported.end();
    }

    // The manager's check window, when a live manager owns it.
    std::optional<Window> managerCheck() {
        auto check = windowList(x->root(), "_NET_SUPPORTING_WM_CHECK");
        // The property names exactly one window; an empty list here means that no manager has
        // announced itself.
        if (check.size() != 1) return std::nullopt;
        // A manager that ended leaves the root's property behind: its window is gone then, or
        // no longer points at itself.
        auto self = windowList(check[0], "_NET_SUPPORTING_WM_CHECK");
        if (self.size() != 1 || self[0] != check[0]) return std::nullopt;
        return check[0];
    }

    bool managerReady() {
        // The live check comes first because the list of supported features on the root may also
        // outlast the manager that wrote it. The list is then read once for all three names.
        if (!managerCheck()) return false;
        auto supported = atomList(x->root(), "_NET_SUPPORTED");
        return supports(supported, "_NET_MOVERESIZE_WINDOW") &&
               supports(supported, "_NET_FRAME_EXTENTS") &&
               supports(supported, "_NET_ACTIVE_WINDOW");
    }

    // Reads the manager's state again on each call, so the answer is not tied to an earlier
    // `managerReady`.
    bool supported(const char* name) {
        return managerCheck() && supports(atomList(x->root(), "_NET_SUPPORTED"), name);
    }

    // Without a manager: the top-level windows that are shown, bottom to top.
    std::vector<Window> viewableTopLevels() {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        std::vector<Window> shown;
        if (!XQueryTree(display(), x->root(), &root, &parent, &children, &count)) return shown;
        for (unsigned int index = 0; index < count; ++index) {
            XWindowAttributes attributes;
            // A child may be destroyed after the tree was read; the trap turns that into a skipped
            // window.
            int error =
                x->trapped([&] { XGetWindowAttributes(display(), children[index], &attributes); });
            // `attributes` is filled only when the request succeeded, so the error is tested
            // first. Override-redirect windows are menus, tooltips and the like, which ask
            // managers to leave them alone.
            if (error == 0 && attributes.map_state == IsViewable && !attributes.override_redirect)
                shown.push_back(children[index]);
        }
        if (children) XFree(children);
        return shown;
    }

    std::optional<pid_t> processOf(Window window) {
        // The property is written by the client itself and may be absent or zero; either case
        // falls through to the server's own knowledge of the client.
        if (auto pid = x->cardinal(window, atom("_NET_WM_PID"), XA_CARDINAL); pid && *pid > 0)
            return static_cast<pid_t>(*pid);
        int event = 0, error = 0;
        if (!XResQueryExtension(display(), &event, &error)) return std::nullopt;
        XResClientIdSpec pidOfWindow{window, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* ids = nullptr;
        std::optional<pid_t> found;
        // If the window has vanished, `count` stays 0 and `ids` null, so the loop and the release
        // below do nothing.
        x->trapped([&] { XResQueryClientIds(display(), 1, &pidOfWindow, &count, &ids); });
        for (long index = 0; index < count; ++index) {
            pid_t pid = XResGetClientPid(&ids[index]);
            // Entries that carry no process id yield a value that is not positive; of several
            // usable ones the last wins.
            if (pid > 0) found = pid;
        }
        if (ids) XResClientIdsDestroy(count, ids);
        return found;
    }

    Extents extentsOf(Window window) {
        auto value = x->property(window, atom("_NET_FRAME_EXTENTS"), 64);
        // Without stated extents all four are 0, and the frame is then simply the client area.
        if (!value || value->format != 32) return {};
        auto items = value->items32();
        if (items.size() < 4) return {};
        // Sizes are small non-negative numbers; anything else is a confused manager.
        auto sane = [](uint32_t item) { return item < 10000 ? static_cast<long>(item) : 0L; };
        // Each side is judged separately: a left value of 4294967295 becomes 0 while the other
        // three are kept.
        return {sane(items[0]), sane(items[1]), sane(items[2]), sane(items[3])};
    }

    // Requests to a manager go to the root window, where it listens through the substructure
    // masks, while the event's own `window` field names the window meant. This only queues the
    // event: nothing here tells whether the manager acts on it.
    void message(Window window, const char* type, std::array<long, 5> data) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom(type);
        event.xclient.format = 32;
        for (size_t index = 0; index < data.size(); ++index)
            event.xclient.data.l[index] = data[index];
        XSendEvent(display(), x->root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    }

    // Managers keep maximised and full-screen windows where they are.
    void restore(Window window) {
        auto states = atomList(window, "_NET_WM_STATE");
        auto holds = [&](const char* name) {
            return std::find(states.begin(), states.end(), atom(name)) != states.end();
        };
        if (holds("_NET_WM_STATE_FULLSCREEN"))
            message(window, "_NET_WM_STATE",
                    {STATE_REMOVE, static_cast<long>(atom("_NET_WM_STATE_FULLSCREEN")), 0,
                     SOURCE_TOOL, 0});
        // One _NET_WM_STATE message can carry two states, so both directions are cleared together;
        // removing one that is not set changes nothing.
        if (holds("_NET_WM_STATE_MAXIMIZED_VERT") || holds("_NET_WM_STATE_MAXIMIZED_HORZ"))
            message(window, "_NET_WM_STATE",
                    {STATE_REMOVE, static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                     static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ")), SOURCE_TOOL, 0});
    }

    std::optional<WindowFrame> frameOf(Window window) {
        XWindowAttributes attributes;
        int x0 = 0, y0 = 0;
        Window child = None;
        Bool translated = False;
        int error = x->trapped([&] {
            // On failure `translated` stays False, which keeps the unfilled `attributes` from
            // being used below.
            if (!XGetWindowAttributes(display(), window, &attributes)) return;
            // A manager usually reparents a window into its decorations, so the position in
            // `attributes` is relative to that parent. Translating the client's own origin gives
            // root coordinates either way.
            translated =
                XTranslateCoordinates(display(), window, x->root(), 0, 0, &x0, &y0, &child);
        });
        if (error != 0 || !translated) return std::nullopt;
        Extents extents = extentsOf(window);
        // With extents 2, 2, 30, 2 (left, right, top, bottom), a 640 by 480 client at (102, 130)
        // has its frame at (100, 100), sized 644 by 512.
        return WindowFrame{static_cast<double>(x0 - extents.left),
                           static_cast<double>(y0 - extents.top),
                           static_cast<double>(attributes.width + extents.left + extents.right),
                           static_cast<double>(attributes.height + extents.top + extents.bottom)};
    }

    // Waits until the frame stands at the target's corner with the target's size, or the
    // manager has stopped changing it for a moment (a window that keeps its own size), or
    // PLACE_SETTLE has passed.
    void settle(Window window, const WindowFrame& target) {
        // Needs StructureNotifyMask already selected on the window, as `place` does; otherwise no
        // ConfigureNotify arrives to restart the quiet period.
        auto deadline = Clock::now() + PLACE_SETTLE;
        auto quietSince = Clock::now();
        while (Clock::now() < deadline) {
            auto frame = frameOf(window);
            if (!frame) return;
            // Requests are rounded to whole pixels, so a target of 100.4 is met by a frame at 100.
            bool atCorner =
                std::fabs(frame->x - target.x) < 1 && std::fabs(frame->y - target.y) < 1;
            bool sized = std::fabs(frame->w - target.w) < 1 && std::fabs(frame->h - target.h) < 1;
            if (atCorner && sized) return;
            // A terminal that snaps 800 by 600 to 795 by 590 never matches the size; once at the
            // corner and without a notice for over 150 ms, it counts as settled. Away from the
            // corner the wait goes on to the deadline.
            if (atCorner && Clock::now() - quietSince > std::chrono::milliseconds(150)) return;
            // Wakes after 50 ms at the latest, so the frame is read again even when no notice
            // comes.
            auto event = x->waitFor(
                [&](const XEvent& e) {
                    return e.type == ConfigureNotify && e.xconfigure.window == window;
                },
                std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
            if (event) quietSince = Clock::now();
        }
    }
};

bool processEnded(pid_t pid) {
    // An id that is not positive counts as ended, without a look at /proc.
    char state = pid > 0 ? processState(pid) : 0;
    return state == 0 || state == 'Z' || state == 'X';
}

Windows::Windows(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where `State` is complete; the header only declares it, and `unique_ptr` needs the
// full type to delete it.
Windows::~Windows() = default;

std::unique_ptr<Windows> Windows::open(std::function<void()> onLost,
                                       std::chrono::milliseconds limit) {
    auto connection = XConnection::open(std::move(onLost), limit);
    if (!connection) return nullptr;
    auto state = std::make_unique<State>();
    state->x = std::move(connection);
    // The constructor is private, which `make_unique` cannot reach.
    return std::unique_ptr<Windows>(new Windows(std::move(state)));
}

bool Windows::managerReady() {
    return state_->managerReady();
}

std::vector<WindowId> Windows::allWindows() {
    State& s = *state_;
    // A live manager is enough for listing, even one that lacks the features `managerReady`
    // demands. Without that check a list left by an ended manager could be taken as current.
    std::vector<Window> windows =
        s.managerCheck() ? s.windowList(s.x->root(), "_NET_CLIENT_LIST") : s.viewableTopLevels();
    return {windows.begin(), windows.end()};
}

std::vector<WindowId> Windows::windowsOf(pid_t pid) {
    // The kernel reports 0 as the parent of the first processes, so a family of 0 would take in
    // nearly everything.
    if (pid <= 0) return {};
    State& s = *state_;
    std::vector<WindowId> candidates = allWindows();
    // Spares the scan of /proc when there is nothing to match.
    if (candidates.empty()) return {};
    std::set<pid_t> members = family(pid);
    std::vector<WindowId> found;
    for (WindowId window : candidates) {
        // A window whose process cannot be determined is left out.
        auto owner = s.processOf(window);
        if (owner && members.count(*owner)) found.push_back(window);
    }
    return found;
}

std::optional<std::string> Windows::title(WindowId window) {
    State& s = *state_;
    auto name = s.x->property(window, s.atom("_NET_WM_NAME"), 1 << 16);
    // A missing, mistyped, empty or over 64 KiB value falls back to the older WM_NAME below.
    if (name && name->format == 8 && name->type == s.atom("UTF8_STRING") && !name->bytes.empty())
        return name->bytes;
    XTextProperty text{};
    Status got = 0;
    int error = s.x->trapped([&] { got = XGetWMName(s.display(), window, &text); });
    if (error != 0 || !got || text.value == nullptr) return std::nullopt;
    std::optional<std::string> title;
    if (text.encoding == XA_STRING && text.format == 8) {
        // Latin-1, the type's own encoding.
        std::string utf8;
        for (unsigned long index = 0; index < text.nitems; ++index) {
            unsigned char byte = text.value[index];
            if (byte < 0x80) {
                utf8 += static_cast<char>(byte);
            } else {
                // Bytes from 0x80 up become two: 0xE9 gives 0xC3 and 0xA9.
                utf8 += static_cast<char>(0xC0 | (byte >> 6));
                utf8 += static_cast<char>(0x80 | (byte & 0x3F));
            }
        }
        title = utf8;
    } else {
        char** list = nullptr;
        int count = 0;
        // A positive result counts characters that could not be converted, and the text is still
        // usable; only negative values are failures. Of several strings the first is taken.
        if (Xutf8TextPropertyToTextList(s.display(), &text, &list, &count) >= Success &&
            count > 0 && list)
            title = list[0];
        if (list) XFreeStringList(list);
    }
    XFree(text.value);
    if (title && title->empty()) return std::nullopt;
    return title;
}

bool Windows::place(WindowId window, const WindowFrame& target) {
    State& s = *state_;
    Display* display = s.display();
    // Doubles as the test that the window exists, and comes before any request so that no notice
    // of the move is missed.
    int error = s.x->trapped([&] { XSelectInput(display, window, StructureNotifyMask); });
    if (error != 0) return false;
    // Limits positions to -32768 through 32767 before rounding; 40000 becomes 32767.
    auto coordinate = [](double value) {
        return std::lround(std::clamp(value, -COORDINATE_MAX - 1, COORDINATE_MAX));
    };
    // The lower bound is 1 because X refuses windows of zero width or height.
    auto extent = [](double value) { return std::lround(std::clamp(value, 1.0, COORDINATE_MAX)); };
    long x = coordinate(target.x);
    long y = coordinate(target.y);
    if (s.managerReady()) {
        // Must precede the move request, which a manager may ignore for a window that is still
        // maximised.
        s.restore(window);
        Extents extents = s.extentsOf(window);
        // The request takes the frame's corner but the client's size, so the borders come off: a
        // width of 800 with 2 on each side asks for 796. The minimum of 1 covers a target smaller
        // than its own decorations.
        long width = std::max(1L, extent(target.w) - extents.left - extents.right);
        long height = std::max(1L, extent(target.h) - extents.top - extents.bottom);
        s.message(window, "_NET_MOVERESIZE_WINDOW", {MOVE_RESIZE_FLAGS, x, y, width, height});
        if (s.supported("_NET_RESTACK_WINDOW")) {
            s.message(window, "_NET_RESTACK_WINDOW", {SOURCE_TOOL, None, Above, 0, 0});
        } else {
            XRaiseWindow(display, window);
        }
    } else {
        long width = extent(target.w);
        long height = extent(target.h);
        XMoveResizeWindow(display, window, static_cast<int>(x), static_cast<int>(y),
                          static_cast<unsigned>(width), static_cast<unsigned>(height));
        XRaiseWindow(display, window);
    }
    error = s.x->trapped([] {});
    if (error != 0) return false;
    s.settle(window, target);
    // Ends the subscription so that later notices do not pile up in the queue; trapped, since the
    // window may have closed meanwhile.
    s.x->trapped([&] { XSelectInput(display, window, NoEventMask); });
    return s.frameOf(window).has_value();
}

std::optional<WindowFrame> Windows::frameOf(WindowId window) {
    return state_->frameOf(window);
}

bool Windows::activate(WindowId window) {
    State& s = *state_;
    Display* display = s.display();
    int error = 0;
    if (s.managerReady()) {
        error = s.x->trapped([&] {
            s.message(window, "_NET_ACTIVE_WINDOW", {SOURCE_TOOL, CurrentTime, None, 0, 0});
        });
    } else {
        error = s.x->trapped([&] {
            XRaiseWindow(display, window);
            // The server refuses focus for a window that is not viewable; the trap reports that as
            // an error and the result is false.
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
        });
    }
    // The message itself is sent to the root and can succeed for a window that no longer exists,
    // so existence is checked separately.
    return error == 0 && s.frameOf(window).has_value();
}

}  // namespace tw::platform
