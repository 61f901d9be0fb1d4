/*
 * Plays the other X clients and the displays that a clipboard meets, so a test can watch from
 * outside. The free functions that query or misbehave open a connection of their own for one call
 * and drop it on return, so no window or event carries over to the next. handingOverOwner instead
 * forks a child that holds a selection and reports through a pipe once it owns it. OwnDisplay and
 * SilentDisplay hold their server processes or socket until destruction and give out a ":N" name,
 * which stays empty on failure and so has to be checked before use.
 */
#include "desktop/x11_peer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace tw::test {

namespace {

// Xlib's default handler ends the process on a protocol error. Returning instead lets a request
// about a window that has just vanished fail quietly, and Xlib ignores the value returned.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// One client connection, closed with the object, at which point the server also destroys the
// windows made through it. `display` stays null when no server answers, and the other methods use
// it unchecked.
struct Connection {
    Display* display = nullptr;
    Connection() {
        // The handler belongs to the whole process, not to this connection, so it stays in place
        // after the object is gone.
        XSetErrorHandler(ignoreErrors);
        display = XOpenDisplay(nullptr);
    }
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
    Atom atom(const std::string& name) { return XInternAtom(display, name.c_str(), False); }
    Window owner(const std::string& selection) {
        return XGetSelectionOwner(display, atom(selection));
    }
    // The window is never mapped: it only serves as the address that replies and property changes
    // are sent to. Without PropertyChangeMask no PropertyNotify would arrive.
    Window reader() {
        Window window =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, window, PropertyChangeMask);
        return window;
    }
    bool waitFor(int type, Window window, XEvent& event) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            // A check that finds nothing also flushes the output buffer, so requests queued before
            // the wait do go out. Events of other types or windows stay queued.
            if (XCheckTypedWindowEvent(display, window, type, &event)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

}  // namespace

// Gives no value alike for an unreachable display, an unowned selection and an owner window that
// lacks the mark.
std::optional<pid_t> ownerMark(const std::string& selection) {
    Connection x;
    if (!x.display) return std::nullopt;
    Window owner = x.owner(selection);
    if (owner == None) return std::nullopt;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x.display, owner, x.atom("_TAMBERWICK_CLIPBOARD_OWNER"), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) != Success)
        return std::nullopt;
    std::optional<pid_t> pid;
    // A missing property still returns Success, with a count of 0, so the count decides. Xlib
    // hands format 32 items over as `long`, eight bytes each on 64-bit Linux, hence the cast
    // through `long`.
    if (data && count == 1 && format == 32)
        pid = static_cast<pid_t>(*reinterpret_cast<long*>(data));
    if (data) XFree(data);
    return pid;
}

bool selectionOwned(const std::string& selection) {
    Connection x;
    return x.display && x.owner(selection) != None;
}

// None is 0, so an unreachable display reads the same as an unowned selection.
unsigned long selectionOwner(const std::string& selection) {
    Connection x;
    return x.display ? x.owner(selection) : 0;
}

void vanishingReader(const std::string& selection, const std::string& target) {
    Connection x;
    if (!x.display) return;
    Window window = x.reader();
    // The conversion precedes the destroy in the same request stream, so the server passes the
    // request to the owner and then removes the window that the answer is meant for.
    XConvertSelection(x.display, x.atom(selection), x.atom(target), x.atom("GONE"), window,
                      CurrentTime);
    XDestroyWindow(x.display, window);
    // Waits for the server to have handled both requests, not for the owner's answer.
    XSync(x.display, False);
}

bool abandonedIncrements(const std::string& selection, const std::string& target) {
    Connection x;
    if (!x.display) return false;
    Window window = x.reader();
    Atom property = x.atom("HALF_READ");
    XConvertSelection(x.display, x.atom(selection), x.atom(target), property, window, CurrentTime);
    XEvent event;
    // A refusal arrives as a SelectionNotify whose property is None, and counts like no answer at
    // all.
    if (!x.waitFor(SelectionNotify, window, event) || event.xselection.property == None)
        return false;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // An INCR property holds a single 32-bit item, so a length of 1 reads all of it and the True
    // then deletes it. That deletion is what tells the owner to send its first piece.
    XGetWindowProperty(x.display, window, property, 0, 1, True, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    if (data) XFree(data);
    bool increments = type == x.atom("INCR");
    // One piece, then gone.
    XFlush(x.display);
    x.waitFor(PropertyNotify, window, event);
    return increments;
}

namespace {

// Answers one request the way a plain owner does: the offered targets, its TIMESTAMP, and `bytes`
// for `offered`.
void answerAsOwner(Display* display, const XSelectionRequestEvent& request, Atom offered,
                   long stamp, const std::string& bytes) {
    Atom targets = XInternAtom(display, "TARGETS", False);
    Atom timestamp = XInternAtom(display, "TIMESTAMP", False);
    // The reader matches the answer to its request by these copied fields, so they go back
    // unchanged, apart from `property` on a refusal.
    XSelectionEvent notify{};
    notify.type = SelectionNotify;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = request.property;
    notify.time = request.time;
    if (request.target == targets) {
        long list[] = {static_cast<long>(targets), static_cast<long>(timestamp),
                       static_cast<long>(offered)};
        XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 3);
    } else if (request.target == timestamp) {
        XChangeProperty(display, request.requestor, request.property, XA_INTEGER, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&stamp), 1);
    } else if (request.target == offered) {
        XChangeProperty(display, request.requestor, request.property, offered, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
    } else {
        notify.property = None;
    }
    // Sent after the property is written, so the data is in place by the time the reader hears of
    // it.
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
    XFlush(display);
}

// Runs in the forked child. Two connections make one process look like two separate clients to the
// server. The 30 second deadline ends the child by itself if nobody kills it.
[[noreturn]] void serveAndHandOver(const std::string& selection, int readyFd) {
    Connection first;
    Connection second;
    Window firstWindow = first.reader();
    Window secondWindow = second.reader();
    Atom name = first.atom(selection);
    Atom uriList = first.atom("text/uri-list");
    Atom targets = first.atom("TARGETS");
    Atom text = second.atom("UTF8_STRING");
    // The sync makes the server record the ownership before the byte goes down the pipe, so the
    // parent never returns too early.
    XSetSelectionOwner(first.display, name, firstWindow, CurrentTime);
    XSync(first.display, False);
    if (write(readyFd, "x", 1) != 1) _exit(1);
    close(readyFd);
    bool handedOver = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        XEvent event;
        if (XCheckTypedEvent(first.display, SelectionRequest, &event)) {
            if (event.xselectionrequest.target == targets && !handedOver) {
                XSetSelectionOwner(second.display, second.atom(selection), secondWindow,
                                   CurrentTime);
                // Requests on two connections have no order between them. Syncing the second one
                // first puts the new owner in place before the reader can see the first one's list
                // of targets.
                XSync(second.display, False);
                handedOver = true;
            }
            answerAsOwner(first.display, event.xselectionrequest, uriList, 1000, "file:///a\r\n");
            // Going round again empties Xlib's own queue before the poll, which sees only the
            // sockets and would miss events already read in.
            continue;
        }
        if (XCheckTypedEvent(second.display, SelectionRequest, &event)) {
            answerAsOwner(second.display, event.xselectionrequest, text, 2000, "text");
            continue;
        }
        pollfd watched[2] = {{ConnectionNumber(first.display), POLLIN, 0},
                             {ConnectionNumber(second.display), POLLIN, 0}};
        poll(watched, 2, 100);
    }
    // Skips the destructors and exit handlers that the fork copied from the test process.
    _exit(0);
}

}  // namespace

pid_t handingOverOwner(const std::string& selection) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        serveAndHandOver(selection, ready[1]);
    }
    // With the parent's write end closed, a child that dies before it is ready gives end of file,
    // and the read below returns instead of hanging.
    close(ready[1]);
    char byte = 0;
    if (pid > 0 && read(ready[0], &byte, 1) != 1) pid = -1;
    close(ready[0]);
    return pid;
}

bool processEnds(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        // Ended, but not yet reaped by whoever adopted it.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The name field may itself contain ")", so the last one counts. In "12 (a) b) Z" it is at
        // index 8 and the state letter at 10.
        size_t close = line.rfind(')');
        if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

namespace {

// Starts a program by its full path with its standard streams on /dev/null. The parent gets the
// child's id, or -1 when the fork fails.
pid_t spawn(std::vector<std::string> argv, const std::string& display, int keepFd = -1) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // Otherwise a long-lived server would hold the test's own pipes open, and their readers would
    // never see end of file.
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keepFd) close(fd);
    }
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

bool managerRuns(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool runs = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type,
                                   &format, &count, &after, &data) == Success &&
                data && count == 1;
    if (data) XFree(data);
    XCloseDisplay(x);
    return runs;
}

// Reaps the child as well, so no zombie stays. Setting -1 makes a second call do nothing, which
// lets the destructor follow killManager(), and the guard keeps kill() from getting -1, which
// addresses every process it may signal.
void end(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

OwnDisplay::OwnDisplay(bool withManager) {
    int numbers[2];
    if (pipe(numbers) != 0) return;
    // -displayfd has Xvfb choose a free number and write it to this descriptor, which therefore is
    // also the one spawn() keeps open.
    server_ = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(numbers[1]), "-noreset",
                     "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
                    "", numbers[1]);
    close(numbers[1]);
    std::string number;
    char c;
    pollfd ready{numbers[0], POLLIN, 0};
    // The bytes "9", "9" and a newline give "99" and the name ":99". The ten seconds apply to each
    // byte, and a server that dies ends the loop through end of file.
    while (poll(&ready, 1, 10000) > 0 && read(numbers[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(numbers[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    if (!withManager) return;
    manager_ = spawn({"/usr/bin/openbox"}, name_);
    // Waits about five seconds at least, 200 times 25 ms, and then goes on without a manager.
    for (int tries = 0; tries < 200 && !managerRuns(name_); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

OwnDisplay::~OwnDisplay() {
    end(manager_);
    end(server_);
}

void OwnDisplay::killManager() {
    end(manager_);
}

SilentDisplay::SilentDisplay() {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (int number = 300; number < 400 && name_.empty(); ++number) {
        std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        struct stat status;
        // An existing file counts as taken even if nobody listens on it. The size test leaves room
        // for the closing NUL.
        if (::stat(path.c_str(), &status) == 0 || path.size() >= sizeof(sockaddr_un::sun_path))
            continue;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::copy(path.begin(), path.end(), address.sun_path);
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) continue;
        ::listen(socket_, 16);
        path_ = path;
        name_ = ":" + std::to_string(number);
    }
}

SilentDisplay::~SilentDisplay() {
    // Closing a Unix socket leaves its file behind, which would make this number look taken from
    // then on.
    if (!path_.empty()) ::unlink(path_.c_str());
    ::close(socket_);
}

}  // namespace tw::test
