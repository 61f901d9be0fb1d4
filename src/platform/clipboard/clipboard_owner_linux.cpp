// The owner process that serves what we put on a selection.
#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>

#include "platform/clipboard/clipboard.h"
#include "platform/clipboard/clipboard_x11.h"
#include "platform/xdisplay/xdisplay.h"

namespace tw::platform {

namespace {

// A transfer in increments that makes no progress for this long is dropped: its reader gave up.
constexpr std::chrono::seconds INCREMENT_STALL{10};

// The owner's answers to the writing process, one byte on a pipe.
constexpr char OWNED = 'o';
constexpr char NO_DISPLAY = 'd';
constexpr char REFUSED = 'r';

// One transfer in increments to one reader's property.
struct Transfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    const std::string* bytes = nullptr;
    size_t sent = 0;
    bool ended = false;  // the final empty piece has been written
    Clock::time_point lastMove;
};

class Owner {
  public:
    Owner(XConnection& x, Atom selection, const std::vector<ClipboardTarget>& targets)
        : x_(x), selection_(selection) {
        Display* display = x_.display();
        window_ = XCreateSimpleWindow(display, x_.root(), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, window_, PropertyChangeMask);
        targetsAtom_ = x_.atom("TARGETS");
        timestampAtom_ = x_.atom("TIMESTAMP");
        incr_ = x_.atom("INCR");
        for (const ClipboardTarget& target : targets)
            offered_.emplace_back(x_.atom(target.name), target.bytes);
        // Pieces well under the largest request the server takes.
        long maxUnits = XExtendedMaxRequestSize(display);
        if (maxUnits == 0) maxUnits = XMaxRequestSize(display);
        chunk_ = std::min<size_t>(256 * 1024, static_cast<size_t>(maxUnits) * 4 / 2);
        long pid = getpid();
        XChangeProperty(display, window_, x_.atom(OWNER_MARK), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
    }

    bool take() {
        since_ = x_.serverTime(window_, Clock::now() + CLIPBOARD_OWN_TIMEOUT);
        if (since_ == 0) return false;
        XSetSelectionOwner(x_.display(), selection_, window_, since_);
        return XGetSelectionOwner(x_.display(), selection_) == window_;
    }

    // Serves until the selection is taken by another client and the transfers under way end.
    void serve() {
        while (owning_ || !transfers_.empty()) {
            auto event = x_.next(Clock::now() + std::chrono::seconds(1));
            dropStalled();
            if (!event) continue;
            switch (event->type) {
                case SelectionClear:
                    if (event->xselectionclear.selection == selection_) owning_ = false;
                    break;
                case SelectionRequest:
                    answer(event->xselectionrequest);
                    break;
                case PropertyNotify:
                    if (event->xproperty.state == PropertyDelete) goOn(event->xproperty);
                    break;
                default:
                    break;
            }
        }
    }

  private:
    void answer(const XSelectionRequestEvent& request) {
        // Old clients name no property: the target doubles as one.
        Atom property = request.property == None ? request.target : request.property;
        bool served = owning_ && request.selection == selection_ &&
                      (request.time == CurrentTime || request.time >= since_) &&
                      write(request.requestor, property, request.target);
        XSelectionEvent notify{};
        notify.type = SelectionNotify;
        notify.display = request.display;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = served ? property : None;
        notify.time = request.time;
        // A reader that gave up may have destroyed its window: that error is expected.
        x_.trapped([&] {
            XSendEvent(x_.display(), request.requestor, False, NoEventMask,
                       reinterpret_cast<XEvent*>(&notify));
        });
    }

    bool write(Window requestor, Atom property, Atom target) {
        Display* display = x_.display();
        if (target == targetsAtom_) {
            std::vector<long> atoms = {static_cast<long>(targetsAtom_),
                                       static_cast<long>(timestampAtom_)};
            for (const auto& [atom, bytes] : offered_)
                atoms.push_back(static_cast<long>(atom));
            return changed(requestor, property, XA_ATOM, 32, atoms.data(), atoms.size());
        }
        if (target == timestampAtom_) {
            long time = static_cast<long>(since_);
            return changed(requestor, property, XA_INTEGER, 32, &time, 1);
        }
        auto found = std::find_if(offered_.begin(), offered_.end(),
                                  [&](const auto& offer) { return offer.first == target; });
        if (found == offered_.end()) return false;
        const std::string& bytes = found->second;
        if (bytes.size() <= chunk_)
            return changed(requestor, property, target, 8, bytes.data(), bytes.size());
        // Too large for one request: announce the size, then send pieces as the reader deletes
        // the property.
        int error = x_.trapped([&] { XSelectInput(display, requestor, PropertyChangeMask); });
        if (error != 0) return false;
        long size = static_cast<long>(std::min<size_t>(bytes.size(), 0x7fffffff));
        if (!changed(requestor, property, incr_, 32, &size, 1)) return false;
        transfers_.push_back({requestor, property, target, &bytes, 0, false, Clock::now()});
        return true;
    }

    bool changed(Window window, Atom property, Atom type, int format, const void* data,
                 size_t count) {
        return x_.trapped([&] {
            XChangeProperty(x_.display(), window, property, type, format, PropModeReplace,
                            static_cast<const unsigned char*>(data), static_cast<int>(count));
        }) == 0;
    }

    void goOn(const XPropertyEvent& deleted) {
        for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
            if (it->requestor != deleted.window || it->property != deleted.atom) continue;
            if (it->ended) {
                finish(it);
                return;
            }
            size_t size = std::min(chunk_, it->bytes->size() - it->sent);
            bool ok = changed(it->requestor, it->property, it->type, 8,
                              it->bytes->data() + it->sent, size);
            it->sent += size;
            it->ended = size == 0;
            it->lastMove = Clock::now();
            if (!ok) finish(it);
            return;
        }
    }

    void finish(std::list<Transfer>::iterator transfer) {
        Window requestor = transfer->requestor;
        transfers_.erase(transfer);
        for (const Transfer& other : transfers_) {
            if (other.requestor == requestor) return;
        }
        x_.trapped([&] { XSelectInput(x_.display(), requestor, NoEventMask); });
    }

    void dropStalled() {
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            auto current = it++;
            if (Clock::now() - current->lastMove > INCREMENT_STALL) finish(current);
        }
    }

    XConnection& x_;
    Atom selection_;
    Window window_ = None;
    Atom targetsAtom_ = None;
    Atom timestampAtom_ = None;
    Atom incr_ = None;
    // In the order offered: readers that take the first target they know get the richest.
    std::vector<std::pair<Atom, std::string>> offered_;
    size_t chunk_ = 0;
    Time since_ = 0;
    bool owning_ = true;
    std::list<Transfer> transfers_;
};

bool tell(int fd, char answer) {
    ssize_t written;
    do {
        written = ::write(fd, &answer, 1);
    } while (written < 0 && errno == EINTR);
    return written == 1;
}

// The owner process: detached from the writer's streams, folder and terminal.
[[noreturn]] void runOwner(int answerFd, const std::string& selection,
                           const std::vector<ClipboardTarget>& targets) {
    // Above the standard streams, which are about to become /dev/null.
    answerFd = fcntl(answerFd, F_DUPFD_CLOEXEC, 3);
    setsid();
    if (chdir("/") != 0) {
        // The root folder always exists; staying elsewhere only keeps that folder busy.
    }
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd)
        dup2(null, fd);
    // Nothing the writer held open (its caller's pipes above all) stays open in the owner, or a
    // caller reading to the end of them would wait for as long as the selection lasts.
    if (answerFd > 3) close_range(3, static_cast<unsigned>(answerFd) - 1, 0);
    close_range(static_cast<unsigned>(answerFd) + 1, ~0U, 0);
    // Writing to a reader's vanished connection or a gone writer must not end the owner.
    signal(SIGPIPE, SIG_IGN);
    auto x = XConnection::open();
    if (!x) {
        tell(answerFd, NO_DISPLAY);
        _exit(0);
    }
    Owner owner(*x, x->atom(selection), targets);
    if (!owner.take()) {
        tell(answerFd, REFUSED);
        _exit(0);
    }
    // A writer that stopped waiting has already said the write failed: the selection must not
    // stay with us then.
    if (!tell(answerFd, OWNED)) _exit(0);
    close(answerFd);
    owner.serve();
    _exit(0);
}

char awaitAnswer(int fd) {
    auto deadline = Clock::now() + CLIPBOARD_OWN_TIMEOUT;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return REFUSED;
        pollfd watched{fd, POLLIN, 0};
        int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return REFUSED;
        char answer = 0;
        ssize_t got = ::read(fd, &answer, 1);
        if (got < 0 && errno == EINTR) continue;
        return got == 1 ? answer : REFUSED;
    }
}

}  // namespace

OwnOutcome ownSelection(const std::string& selection, const std::vector<ClipboardTarget>& targets) {
    if (!validSelectionName(selection)) return OwnOutcome::InvalidName;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return OwnOutcome::NoDisplay;
    int answer[2];
    if (pipe2(answer, O_CLOEXEC) != 0) return OwnOutcome::Refused;
    pid_t middle = fork();
    if (middle < 0) {
        close(answer[0]);
        close(answer[1]);
        return OwnOutcome::Refused;
    }
    if (middle == 0) {
        // Forking twice leaves the owner to init, never a zombie of a caller that lives on.
        close(answer[0]);
        pid_t owner = fork();
        if (owner == 0) runOwner(answer[1], selection, targets);
        _exit(owner < 0 ? 1 : 0);
    }
    close(answer[1]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    char said = awaitAnswer(answer[0]);
    close(answer[0]);
    switch (said) {
        case OWNED:
            return OwnOutcome::Owned;
        case NO_DISPLAY:
            return OwnOutcome::NoDisplay;
        default:
            return OwnOutcome::Refused;
    }
}

}  // namespace tw::platform
