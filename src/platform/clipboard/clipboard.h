// The desktop clipboard: X11 selections. A selection is named by an atom ("CLIPBOARD" for the
// general one); its owner is a client that converts its contents, on request, to the targets
// (types) it offers. The X11 work lives in a shared object of our own (clipboard_abi.h), opened on
// first use by clipboard_loadable_linux.cpp: clipboard_linux.cpp reads, clipboard_owner_linux.cpp
// is the owner process that serves what we write.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// The general clipboard's selection.
inline constexpr const char* CLIPBOARD_SELECTION = "CLIPBOARD";

// Longest selection name taken: each name written becomes an atom the server keeps until it resets.
constexpr size_t SELECTION_NAME_MAX = 255;

// Most bytes read from one conversion; larger contents are refused, not read in part.
constexpr size_t CLIPBOARD_DATA_MAX = 64u << 20;

// How long a reader waits for the owner to answer one conversion, and for each further piece of
// a transfer in increments.
constexpr std::chrono::milliseconds CLIPBOARD_ANSWER_TIMEOUT{3000};

// The longest a reader keeps the display open, a large transfer included.
constexpr std::chrono::seconds CLIPBOARD_READ_LIMIT{20};

// How long taking a selection may take.
constexpr std::chrono::milliseconds CLIPBOARD_OWN_TIMEOUT{5000};

// True for a name that can name a selection: not empty, at most SELECTION_NAME_MAX bytes, no NUL.
inline bool validSelectionName(const std::string& name) {
    return !name.empty() && name.size() <= SELECTION_NAME_MAX &&
           name.find('\0') == std::string::npos;
}

// Why the clipboard cannot be used at all (the helper's own part that talks to the display is
// missing or damaged), or nothing when it can.
std::optional<std::string> clipboardUnavailable();

// One representation of what we offer: a target name and its bytes.
struct ClipboardTarget {
    std::string name;
    std::string bytes;
};

// How writing ended: `Owned` when the selection is ours.
enum class OwnOutcome { Owned, NoDisplay, InvalidName, Refused };

// Takes `selection` and leaves a background owner process that serves `targets` (plus TARGETS and
// TIMESTAMP) to every reader until another client takes the selection or the display ends, as X11
// clipboards work. Returns once the selection is confirmed ours (Owned), or with the reason it is
// not. The owner keeps none of this process's descriptors but its display connection (its
// standard streams are /dev/null), in a session of its own: the caller may end at once. Readers
// that give up or vanish mid-transfer do not end it; contents larger than one request go in
// increments. When the display does not answer within CLIPBOARD_OWN_TIMEOUT, or the connection
// breaks before the owner is made, `onLost` runs (possibly on another thread) and the process
// ends with status 0.
OwnOutcome ownSelection(const std::string& selection, const std::vector<ClipboardTarget>& targets,
                        std::function<void()> onLost);

// What one conversion gave.
enum class ConvertStatus {
    Data,      // `bytes` holds the contents
    Refused,   // the owner has no such target, there is no owner, or the name is no atom
    TimedOut,  // the owner did not answer in time
    TooLarge,  // over CLIPBOARD_DATA_MAX
};

struct Conversion {
    ConvertStatus status = ConvertStatus::Refused;
    std::string bytes;
};

// Reading one selection.
class ClipboardReader {
  public:
    // Opens the display. Null when there is none or it cannot be reached. When the display ends
    // later, or stops answering so that reading is not done within CLIPBOARD_READ_LIMIT, `onLost`
    // runs (possibly on another thread) and the process ends with status 0.
    static std::unique_ptr<ClipboardReader> open(const std::string& selection,
                                                 std::function<void()> onLost = {});
    virtual ~ClipboardReader() = default;

    // True when some client owns the selection.
    virtual bool owned() = 0;
    // The target names the owner offers, in its order, without the protocol's own (TARGETS,
    // TIMESTAMP, MULTIPLE, SAVE_TARGETS). Empty with no owner or no answer.
    virtual std::vector<std::string> targets() = 0;
    // The time at which the current owner took the selection (its TIMESTAMP); a number that
    // changes with every new owner. 0 with no owner.
    virtual uint64_t ownerStamp() = 0;
    // The contents of `target`, converted by the owner.
    virtual Conversion convert(const std::string& target) = 0;
    // Ends the owner when it is one of our own owner processes (never another client's): it
    // gives up the selection, which then has no owner. True when it was ours.
    virtual bool releaseOwn() = 0;
};

}  // namespace tw::platform
