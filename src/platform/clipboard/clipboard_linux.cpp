// Reading X11 selections.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <array>

#include "platform/clipboard/clipboard.h"
#include "platform/clipboard/clipboard_x11.h"
#include "platform/xdisplay/xdisplay.h"

namespace tw::platform {

namespace {

// The protocol's own targets: they say how to talk to the owner, not what it holds.
constexpr std::array<std::string_view, 4> PROTOCOL_TARGETS = {"TARGETS", "TIMESTAMP", "MULTIPLE",
                                                              "SAVE_TARGETS"};

class X11Reader : public ClipboardReader {
  public:
    X11Reader(std::unique_ptr<XConnection> connection, const std::string& selection)
        : x_(std::move(connection)) {
        Display* display = x_->display();
        window_ = XCreateSimpleWindow(display, x_->root(), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, window_, PropertyChangeMask);
        // Every name in one round trip.
        std::vector<Atom> atoms = x_->atoms({READER_PROPERTY, "INCR", "TARGETS", "TIMESTAMP"});
        property_ = atoms[0];
        incr_ = atoms[1];
        targets_ = atoms[2];
        timestamp_ = atoms[3];
        // Looking a selection up never makes its atom: a name nobody made has no owner.
        if (validSelectionName(selection)) selection_ = x_->existingAtom(selection);
    }

    ~X11Reader() override { XDestroyWindow(x_->display(), window_); }

    bool owned() override { return owner() != None; }

    std::vector<std::string> targets() override {
        Conversion answer = convertAtom(targets_);
        if (answer.status != ConvertStatus::Data || answerType_ != XA_ATOM || answerFormat_ != 32)
            return {};
        Property list{XA_ATOM, 32, answer.bytes};
        auto items = list.items32();
        std::vector<Atom> atoms(items.begin(), items.end());
        std::vector<std::string> names;
        for (std::string& name : x_->atomNames(atoms)) {
            if (name.empty()) continue;
            if (std::find(PROTOCOL_TARGETS.begin(), PROTOCOL_TARGETS.end(), name) !=
                PROTOCOL_TARGETS.end())
                continue;
            if (std::find(names.begin(), names.end(), name) != names.end()) continue;
            names.push_back(std::move(name));
        }
        return names;
    }

    uint64_t ownerStamp() override {
        Window current = owner();
        if (current == None) return 0;
        Conversion answer = convertAtom(timestamp_);
        if (answer.status == ConvertStatus::Data && answerFormat_ == 32 &&
            answer.bytes.size() >= 4) {
            Property stamp{answerType_, 32, answer.bytes};
            if (uint32_t time = stamp.items32()[0]; time != 0) return time;
        }
        // An owner that keeps no time still changes with every new owner through its window.
        return current;
    }

    Conversion convert(const std::string& target) override {
        auto atom = x_->existingAtom(target);
        if (!atom) return {};
        return convertAtom(*atom);
    }

    bool releaseOwn() override {
        // The time is taken before the owner is looked at: a client that takes the selection after
        // the look takes it later than this time, and the server then refuses to clear it.
        Time now = x_->serverTime(window_, Clock::now() + CLIPBOARD_ANSWER_TIMEOUT);
        // The display counts in milliseconds and clears for a time equal to the last change: a
        // client taking the selection after the look but within the same millisecond would be
        // cleared too. One millisecond earlier only spares an owner of ours that took the
        // selection in that very millisecond. 0 would mean "now" to the display.
        if (now <= 1) return false;
        --now;
        Window current = owner();
        if (current == None) return false;
        auto mark = x_->existingAtom(OWNER_MARK);
        if (!mark || !x_->property(current, *mark, 64)) return false;
        // Setting no owner sends the owner SelectionClear, upon which it ends.
        x_->trapped([&] { XSetSelectionOwner(x_->display(), *selection_, None, now); });
        return true;
    }

  private:
    Window owner() {
        if (!selection_) return None;
        return XGetSelectionOwner(x_->display(), *selection_);
    }

    Conversion convertAtom(Atom target) {
        answerType_ = None;
        answerFormat_ = 0;
        if (!selection_ || target == None || owner() == None) return {};
        Display* display = x_->display();
        XDeleteProperty(display, window_, property_);
        XConvertSelection(display, *selection_, target, property_, window_, CurrentTime);
        auto notify = x_->waitFor(
            [&](const XEvent& e) {
                // Only the answer to this request: a late answer to another client that had the
                // same window id before us (ids are reused) names another target or property.
                return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                       e.xselection.selection == *selection_ && e.xselection.target == target &&
                       (e.xselection.property == property_ || e.xselection.property == None);
            },
            Clock::now() + CLIPBOARD_ANSWER_TIMEOUT);
        if (!notify) return {ConvertStatus::TimedOut, {}};
        if (notify->xselection.property == None) return {};
        bool tooLarge = false;
        auto value =
            x_->property(window_, notify->xselection.property, CLIPBOARD_DATA_MAX, &tooLarge);
        if (tooLarge) {
            XDeleteProperty(display, window_, property_);
            return {ConvertStatus::TooLarge, {}};
        }
        if (!value) return {};
        if (value->type == incr_) return readIncrements();
        XDeleteProperty(display, window_, property_);
        XFlush(display);
        answerType_ = value->type;
        answerFormat_ = value->format;
        return {ConvertStatus::Data, std::move(value->bytes)};
    }

    // Contents too large for one request come in pieces: deleting the property asks for the next
    // one, and an empty piece ends the transfer.
    Conversion readIncrements() {
        Display* display = x_->display();
        // Events about the property from before the transfer began must not count as pieces.
        XEvent stale;
        while (XCheckTypedWindowEvent(display, window_, PropertyNotify, &stale)) {
        }
        XDeleteProperty(display, window_, property_);
        std::string contents;
        while (true) {
            auto piece = x_->waitFor(
                [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == window_ &&
                           e.xproperty.atom == property_ && e.xproperty.state == PropertyNewValue;
                },
                Clock::now() + CLIPBOARD_ANSWER_TIMEOUT);
            if (!piece) return {ConvertStatus::TimedOut, {}};
            bool tooLarge = false;
            size_t room = CLIPBOARD_DATA_MAX - contents.size();
            auto value = x_->property(window_, property_, room, &tooLarge);
            // Deleting also tells the owner to go on; past the limit we stop asking.
            if (tooLarge) return {ConvertStatus::TooLarge, {}};
            XDeleteProperty(display, window_, property_);
            XFlush(display);
            if (!value) continue;
            if (value->bytes.empty()) break;
            contents += value->bytes;
            answerType_ = value->type;
            answerFormat_ = value->format;
        }
        return {ConvertStatus::Data, std::move(contents)};
    }

    std::unique_ptr<XConnection> x_;
    Window window_ = None;
    Atom property_ = None;
    Atom incr_ = None;
    Atom targets_ = None;
    Atom timestamp_ = None;
    std::optional<Atom> selection_;
    Atom answerType_ = None;
    int answerFormat_ = 0;
};

}  // namespace

std::unique_ptr<XConnection> openClipboardConnection(std::function<void()> onLost,
                                                     std::chrono::milliseconds limit,
                                                     XConnection::Guard guard) {
    XkbIgnoreExtension(True);
    return XConnection::open(std::move(onLost), limit, guard);
}

std::unique_ptr<ClipboardReader> openDisplayReader(const std::string& selection,
                                                   std::function<void()> onLost) {
    auto connection = openClipboardConnection(std::move(onLost), CLIPBOARD_READ_LIMIT);
    if (!connection) return nullptr;
    return std::make_unique<X11Reader>(std::move(connection), selection);
}

}  // namespace tw::platform
