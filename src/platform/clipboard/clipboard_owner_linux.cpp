// The owner process that serves what we put on a selection.
#include <X11/Xatom.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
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

// One transfer in increments to one reader's property.
struct Transfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::string_view bytes;
    size_t sent = 0;
    bool ended = false;  // the final empty piece has been written
    Clock::time_point lastMove;
};

class Owner {
  public:
    Owner(XConnection& x, const std::string& selection, const std::vector<OfferedTarget>& targets)
        : x_(x) {
        Display* display = x_.display();
        window_ = XCreateSimpleWindow(display, x_.root(), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, window_, PropertyChangeMask);
        // The time to take the selection at is asked for before the names below, and arrives
        // with them: the window's name is a property every server knows without a round trip.
        x_.askTime(window_, XA_WM_NAME);
        // Every name in one round trip.
        std::vector<std::string> names = {selection, "TARGETS", "TIMESTAMP", "INCR", OWNER_MARK};
        for (const OfferedTarget& target : targets)
            names.push_back(target.name);
        std::vector<Atom> atoms = x_.atoms(names);
        selection_ = atoms[0];
        targetsAtom_ = atoms[1];
        timestampAtom_ = atoms[2];
        incr_ = atoms[3];
        mark_ = atoms[4];
        for (size_t index = 0; index < targets.size(); ++index)
            offered_.emplace_back(atoms[5 + index], targets[index].bytes);
        // Pieces well under the largest request the server takes.
        long maxUnits = XExtendedMaxRequestSize(display);
        if (maxUnits == 0) maxUnits = XMaxRequestSize(display);
        chunk_ = std::min<size_t>(256 * 1024, static_cast<size_t>(maxUnits) * 4 / 2);
        markWithThisProcess();
    }

    // Marks the window as one of our owners, with the id of the process that serves it: made here
    // by the writer, so that the mark is there as soon as the selection is ours, and set again by
    // the owner process once it runs.
    void markWithThisProcess() {
        long pid = getpid();
        XChangeProperty(x_.display(), window_, mark_, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
    }

    bool take() {
        if (selection_ == None) return false;
        since_ = x_.toldTime(window_, XA_WM_NAME, Clock::now() + CLIPBOARD_OWN_TIMEOUT);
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
        dropTransfersInto(request.requestor, property);
        lastWriteError_ = 0;
        bool served = owning_ && request.selection == selection_ &&
                      (request.time == CurrentTime || request.time >= since_) &&
                      write(request.requestor, property, request.target);
        // The reader's window is gone: nobody waits for an answer, and its id may already be a
        // new reader's, which would take our refusal for the answer to its own request.
        if (lastWriteError_ == BadWindow) return;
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
        std::string_view bytes = found->second;
        if (bytes.size() <= chunk_)
            return changed(requestor, property, target, 8, bytes.data(), bytes.size());
        // Too large for one request: announce the size, then send pieces as the reader deletes
        // the property.
        lastWriteError_ = x_.trapped([&] { XSelectInput(display, requestor, PropertyChangeMask); });
        if (lastWriteError_ != 0) return false;
        long size = static_cast<long>(std::min<size_t>(bytes.size(), 0x7fffffff));
        if (!changed(requestor, property, incr_, 32, &size, 1)) return false;
        transfers_.push_back({requestor, property, target, bytes, 0, false, Clock::now()});
        return true;
    }

    bool changed(Window window, Atom property, Atom type, int format, const void* data,
                 size_t count) {
        lastWriteError_ = x_.trapped([&] {
            XChangeProperty(x_.display(), window, property, type, format, PropModeReplace,
                            static_cast<const unsigned char*>(data), static_cast<int>(count));
        });
        return lastWriteError_ == 0;
    }

    void goOn(const XPropertyEvent& deleted) {
        for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
            if (it->requestor != deleted.window || it->property != deleted.atom) continue;
            if (it->ended) {
                finish(it);
                return;
            }
            size_t size = std::min(chunk_, it->bytes.size() - it->sent);
            bool ok = changed(it->requestor, it->property, it->type, 8, it->bytes.data() + it->sent,
                              size);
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

    // A new request into the property of a transfer still under way means that transfer's reader
    // is gone (the server hands a new client the window ids of one that ended): its pieces must not
    // go into the new answer.
    void dropTransfersInto(Window requestor, Atom property) {
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            auto current = it++;
            if (current->requestor == requestor && current->property == property) finish(current);
        }
    }

    void dropStalled() {
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            auto current = it++;
            if (Clock::now() - current->lastMove > INCREMENT_STALL) finish(current);
        }
    }

    XConnection& x_;
    Atom selection_ = None;
    Atom mark_ = None;
    Window window_ = None;
    Atom targetsAtom_ = None;
    Atom timestampAtom_ = None;
    Atom incr_ = None;
    // In the order offered: readers that take the first target they know get the richest.
    std::vector<std::pair<Atom, std::string_view>> offered_;
    size_t chunk_ = 0;
    Time since_ = 0;
    bool owning_ = true;
    std::list<Transfer> transfers_;
    int lastWriteError_ = 0;  // of the last property written, 0 when it went through
};

// The owner process leaves the writer's streams, folder and terminal behind: only its display
// connection stays open. A caller reading the writer's output to its end would otherwise wait for
// as long as the selection lasts.
void detach(int displayFd) {
    setsid();
    if (chdir("/") != 0) {
        // The root folder always exists; staying elsewhere only keeps that folder busy.
    }
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd) {
        if (fd != displayFd) dup2(null, fd);
    }
    for (int fd = 3; fd <= std::max(3, displayFd); ++fd) {
        if (fd != displayFd) close(fd);
    }
    close_range(static_cast<unsigned>(std::max(3, displayFd + 1)), ~0U, 0);
    // Writing to a reader's vanished connection must not end the owner.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace

OwnOutcome ownSelectionOnDisplay(const std::string& selection,
                                 const std::vector<OfferedTarget>& targets,
                                 std::function<void()> onLost) {
    if (!validSelectionName(selection)) return OwnOutcome::InvalidName;
    // The writer runs on one thread, and forks: its time limit is kept without a second one.
    auto x = openClipboardConnection(std::move(onLost), CLIPBOARD_OWN_TIMEOUT,
                                     XConnection::Guard::TimerSignal);
    if (!x) return OwnOutcome::NoDisplay;
    // The selection is taken here, then handed with the connection to a process of its own, as
    // the owner must outlive this one: confirmed before the caller hears of it, and no second
    // connection to make.
    Owner owner(*x, selection, targets);
    if (!owner.take()) return OwnOutcome::Refused;
    x->handOver();
    pid_t pid = fork();
    if (pid < 0) return OwnOutcome::Refused;
    if (pid == 0) {
        detach(ConnectionNumber(x->display()));
        // What the writer freed on its way here stays resident in this copy of its memory until
        // handed back: the owner may last all day.
        malloc_trim(0);
        owner.markWithThisProcess();
        owner.serve();
        _exit(0);
    }
    x->abandon();
    return OwnOutcome::Owned;
}

}  // namespace tw::platform
