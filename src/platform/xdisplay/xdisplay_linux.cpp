// The X display connection over Xlib.
#include "platform/xdisplay/xdisplay.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace tw::platform {

namespace {

// Xlib reports protocol errors through one process-wide handler, and by default ends the process.
// Every X call of ours runs on one thread: the first error of a request sent since the trap began
// is kept here (errors of earlier requests may still arrive meanwhile, and are not ours).
int firstError = 0;
unsigned long trapStart = ~0UL;

int keepError(Display*, XErrorEvent* event) {
    if (firstError == 0 && event->serial >= trapStart) firstError = event->error_code;
    return 0;
}

// Guards `connectionLost`, which the watchdog's thread may call.
std::mutex lostLock;
std::function<void()> connectionLost;

[[noreturn]] void endAsLost() {
    {
        std::lock_guard guard(lostLock);
        if (connectionLost) connectionLost();
    }
    _exit(0);
}

// Xlib cannot go on after the connection breaks (the server ended or was killed): the command says
// so in its own words, and the process ends with status 0 as after any command.
int endOnLostConnection(Display*) {
    endAsLost();
}

// The timer signal's guard. The socket it shuts down: while the display is being opened, the
// lowest free descriptor, which the connection's socket takes in a process with one thread; then
// the connection's own. -1 when nothing is guarded.
volatile sig_atomic_t guardedSocket = -1;
volatile sig_atomic_t guardTimedOut = 0;

// Shutting a socket down is safe in a signal handler, and whatever waits on it then sees the
// connection end: Xlib runs our lost-connection handler on the command's own thread.
void onGuardTimer(int) {
    // The interrupted code may be about to read errno.
    int interruptedErrno = errno;
    guardTimedOut = 1;
    int fd = guardedSocket;
    struct stat status;
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode)) shutdown(fd, SHUT_RDWR);
    errno = interruptedErrno;
}

int lowestFreeDescriptor() {
    int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0) close(probe);
    return probe;
}

void startGuardTimer(std::chrono::milliseconds limit) {
    guardTimedOut = 0;
    guardedSocket = lowestFreeDescriptor();
    struct sigaction action {};
    action.sa_handler = onGuardTimer;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, so that a connection waiting in a silent server's backlog gives up.
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, nullptr);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    itimerval timer{};
    timer.it_value = {static_cast<time_t>(micros / 1000000),
                      static_cast<suseconds_t>(micros % 1000000)};
    // Again every tenth of a second: the socket may not have been made when it first fires.
    timer.it_interval = {0, 100000};
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void stopGuardTimer() {
    // The socket first: a signal already on its way then shuts nothing down.
    guardedSocket = -1;
    itimerval none{};
    setitimer(ITIMER_REAL, &none, nullptr);
}

}  // namespace

struct XConnection::Watchdog {
    std::mutex lock;
    std::condition_variable cancelled;
    bool done = false;

    void cancel() {
        std::lock_guard guard(lock);
        done = true;
        cancelled.notify_all();
    }
};

XConnection::XConnection(Display* display, std::shared_ptr<Watchdog> watchdog, bool timed)
    : display_(display), watchdog_(std::move(watchdog)), timed_(timed) {}

std::vector<uint32_t> Property::items32() const {
    std::vector<uint32_t> items(bytes.size() / 4);
    if (!items.empty()) std::memcpy(items.data(), bytes.data(), items.size() * 4);
    return items;
}

std::unique_ptr<XConnection> XConnection::open(std::function<void()> onLost,
                                               std::chrono::milliseconds limit, Guard guard) {
    // An empty DISPLAY would make Xlib try a default; no display is meant.
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return nullptr;
    XSetErrorHandler(keepError);
    XSetIOErrorHandler(endOnLostConnection);
    {
        std::lock_guard guard(lostLock);
        connectionLost = std::move(onLost);
    }
    std::shared_ptr<Watchdog> watchdog;
    bool timed = limit.count() > 0 && guard == Guard::TimerSignal;
    if (timed) {
        startGuardTimer(limit);
    } else if (limit.count() > 0) {
        watchdog = std::make_shared<Watchdog>();
        std::thread([watchdog, limit] {
            std::unique_lock guard(watchdog->lock);
            if (watchdog->cancelled.wait_for(guard, limit, [&] { return watchdog->done; })) return;
            // Still holding the lock: a cancel that comes now waits, instead of clearing the
            // command's words before they are written, and the process ends here.
            endAsLost();
        }).detach();
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        if (timed) {
            stopGuardTimer();
            // The display took the connection and did not answer in time.
            if (guardTimedOut) endAsLost();
        }
        if (watchdog) watchdog->cancel();
        std::lock_guard guard(lostLock);
        connectionLost = nullptr;
        return nullptr;
    }
    if (timed) guardedSocket = ConnectionNumber(display);
    return std::unique_ptr<XConnection>(new XConnection(display, std::move(watchdog), timed));
}

void XConnection::stopGuarding() {
    if (timed_) stopGuardTimer();
    timed_ = false;
    if (watchdog_) watchdog_->cancel();
}

XConnection::~XConnection() {
    stopGuarding();
    {
        std::lock_guard guard(lostLock);
        connectionLost = nullptr;
    }
    if (display_) XCloseDisplay(display_);
}

void XConnection::handOver() {
    // Everything sent; callers hand over after a round trip, so the server has answered all of it.
    XFlush(display_);
    stopGuarding();
    std::lock_guard guard(lostLock);
    connectionLost = nullptr;
}

void XConnection::abandon() {
    // Closing the display would shut the socket down for the child too: only this process's copy
    // of the descriptor goes, and Xlib's state stays (reachable) until the process ends.
    static Display* handedOver = nullptr;
    handedOver = display_;
    close(ConnectionNumber(handedOver));
    display_ = nullptr;
}

Window XConnection::root() const {
    return DefaultRootWindow(display_);
}

Atom XConnection::atom(std::string_view name) {
    if (name.empty() || name.size() > ATOM_NAME_MAX) return 0;
    return XInternAtom(display_, std::string(name).c_str(), False);
}

std::vector<Atom> XConnection::atoms(const std::vector<std::string>& names) {
    std::vector<Atom> found(names.size(), None);
    std::vector<char*> asked;
    std::vector<size_t> where;
    for (size_t index = 0; index < names.size(); ++index) {
        if (names[index].empty() || names[index].size() > ATOM_NAME_MAX) continue;
        asked.push_back(const_cast<char*>(names[index].c_str()));
        where.push_back(index);
    }
    if (asked.empty()) return found;
    std::vector<Atom> got(asked.size(), None);
    XInternAtoms(display_, asked.data(), static_cast<int>(asked.size()), False, got.data());
    for (size_t index = 0; index < where.size(); ++index)
        found[where[index]] = got[index];
    return found;
}

std::optional<Atom> XConnection::existingAtom(std::string_view name) {
    if (name.empty() || name.size() > ATOM_NAME_MAX) return std::nullopt;
    Atom found = XInternAtom(display_, std::string(name).c_str(), True);
    if (found == None) return std::nullopt;
    return found;
}

std::vector<std::string> XConnection::atomNames(const std::vector<Atom>& atoms) {
    std::vector<std::string> names(atoms.size());
    if (atoms.empty()) return names;
    std::vector<char*> raw(atoms.size(), nullptr);
    std::vector<Atom> asked(atoms);
    int error = trapped(
        [&] { XGetAtomNames(display_, asked.data(), static_cast<int>(asked.size()), raw.data()); });
    if (error != 0) {
        // One bad atom spoils the batch: ask one by one, leaving the bad ones unnamed.
        for (size_t index = 0; index < atoms.size(); ++index) {
            if (raw[index]) XFree(raw[index]);
            raw[index] = nullptr;
            trapped([&] { raw[index] = XGetAtomName(display_, atoms[index]); });
        }
    }
    for (size_t index = 0; index < atoms.size(); ++index) {
        if (raw[index] == nullptr) continue;
        names[index] = raw[index];
        XFree(raw[index]);
    }
    return names;
}

std::optional<Property> XConnection::property(Window window, Atom name, size_t maxBytes,
                                              bool* tooLarge) {
    if (tooLarge) *tooLarge = false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long units = static_cast<long>((maxBytes + 3) / 4);
    int status = Success;
    int error = trapped([&] {
        status = XGetWindowProperty(display_, window, name, 0, units, False, AnyPropertyType, &type,
                                    &format, &count, &after, &data);
    });
    if (error != 0 || status != Success) {
        if (data) XFree(data);
        return std::nullopt;
    }
    if (type == None) {
        if (data) XFree(data);
        return std::nullopt;
    }
    if (after > 0) {
        if (data) XFree(data);
        if (tooLarge) *tooLarge = true;
        return std::nullopt;
    }
    Property value{type, format, {}};
    if (format == 8) {
        value.bytes.assign(reinterpret_cast<const char*>(data), count);
    } else if (format == 16) {
        // Xlib hands 16-bit items as shorts.
        const short* items = reinterpret_cast<const short*>(data);
        for (unsigned long index = 0; index < count; ++index) {
            uint16_t item = static_cast<uint16_t>(items[index]);
            value.bytes.append(reinterpret_cast<const char*>(&item), 2);
        }
    } else if (format == 32) {
        // Xlib hands 32-bit items as longs, whatever the size of a long.
        const long* items = reinterpret_cast<const long*>(data);
        for (unsigned long index = 0; index < count; ++index) {
            uint32_t item = static_cast<uint32_t>(items[index]);
            value.bytes.append(reinterpret_cast<const char*>(&item), 4);
        }
    }
    if (data) XFree(data);
    return value;
}

std::optional<uint32_t> XConnection::cardinal(Window window, Atom name, Atom type) {
    auto value = property(window, name, 64);
    if (!value || value->type != type || value->format != 32) return std::nullopt;
    auto items = value->items32();
    if (items.empty()) return std::nullopt;
    return items[0];
}

int XConnection::trapped(const std::function<void()>& work, bool sync) {
    firstError = 0;
    trapStart = NextRequest(display_);
    work();
    if (sync) XSync(display_, False);
    int error = firstError;
    firstError = 0;
    trapStart = ~0UL;
    return error;
}

bool XConnection::waitReadable(Clock::time_point deadline) {
    // While it waits to write, Xlib reads what the server sent into its queue: events that came
    // in so need no wait, and would get no wake-up from the socket.
    int queued = XEventsQueued(display_, QueuedAlready);
    XFlush(display_);
    if (XEventsQueued(display_, QueuedAlready) > queued) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{ConnectionNumber(display_), POLLIN, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
    return ready > 0;
}

std::optional<XEvent> XConnection::waitFor(const std::function<bool(const XEvent&)>& wanted,
                                           Clock::time_point deadline) {
    struct Filter {
        const std::function<bool(const XEvent&)>* wanted;
    } filter{&wanted};
    auto predicate = [](Display*, XEvent* event, XPointer arg) -> Bool {
        auto* self = reinterpret_cast<Filter*>(arg);
        return (*self->wanted)(*event) ? True : False;
    };
    while (true) {
        XEvent event;
        if (XCheckIfEvent(display_, &event, predicate, reinterpret_cast<XPointer>(&filter)))
            return event;
        if (Clock::now() >= deadline) return std::nullopt;
        // Waking once a second as well costs an idle owner nothing, and bounds the wait should
        // an event ever reach the queue some other way.
        waitReadable(std::min(deadline, Clock::now() + std::chrono::seconds(1)));
    }
}

std::optional<XEvent> XConnection::next(Clock::time_point deadline) {
    return waitFor([](const XEvent&) { return true; }, deadline);
}

Time XConnection::serverTime(Window window, Clock::time_point deadline) {
    Atom stamp = atom("_TW_TIMESTAMP");
    if (stamp == None) return 0;
    askTime(window, stamp);
    return toldTime(window, stamp, deadline);
}

void XConnection::askTime(Window window, Atom stamp) {
    // Appending nothing changes nothing but the property's time.
    unsigned char nothing = 0;
    XChangeProperty(display_, window, stamp, XA_STRING, 8, PropModeAppend, &nothing, 0);
}

Time XConnection::toldTime(Window window, Atom stamp, Clock::time_point deadline) {
    auto event = waitFor(
        [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window &&
                   e.xproperty.atom == stamp;
        },
        deadline);
    return event ? event->xproperty.time : 0;
}

}  // namespace tw::platform
