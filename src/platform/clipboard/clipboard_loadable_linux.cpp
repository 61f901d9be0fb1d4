// The clipboard layer as the commands see it: the X11 work is done by our shared object, opened on
// first use, so that every other command starts without the X client library.
#include <functional>

#include "platform/clipboard/clipboard.h"
#include "platform/clipboard/clipboard_abi.h"
#include "platform/loadable/loadable.h"

namespace tw::platform {

namespace {

// The result is kept for the life of the process, a failure included: once null, later calls do
// not try again.
const ClipboardFunctions* functions() {
    static const ClipboardFunctions* loaded = [] {
        auto* entry = Loadable::beside(CLIPBOARD_OBJECT)
                          .function<ClipboardFunctionsFunction>(CLIPBOARD_FUNCTIONS);
        return entry != nullptr ? entry() : nullptr;
    }();
    return loaded;
}

// The context is the address of a std::function. An empty one is skipped, since calling it would
// throw.
void callLost(void* context) {
    auto* onLost = static_cast<std::function<void()>*>(context);
    if (*onLost) (*onLost)();
}

// Copies the bytes, as they are gone once the call returns.
void appendTo(void* text, const char* bytes, size_t size) {
    static_cast<std::string*>(text)->append(bytes, size);
}

// Builds each name from pointer and length, so it needs no terminating NUL.
void appendName(void* names, const char* bytes, size_t size) {
    static_cast<std::vector<std::string>*>(names)->emplace_back(bytes, size);
}

// Forwards each call through the function table to a reader made by the object. Construction and
// opening are two steps because the object is handed the address of onLost_, which must already
// have its final place.
class LoadedReader : public ClipboardReader {
  public:
    // Made on the heap and never moved: the object may call `onLost` through its address until
    // the reader is closed.
    LoadedReader(const ClipboardFunctions& object, std::function<void()> onLost)
        : object_(object), onLost_(std::move(onLost)) {}

    // Must succeed before any other method is called, as they pass reader_ on unchecked. After a
    // failure only destruction is left, which then closes nothing.
    bool open(const std::string& selection) {
        reader_ = object_.openReader(selection.c_str(), callLost, &onLost_);
        return reader_ != nullptr;
    }

    // The body runs before the members are destroyed, so onLost_ is still there while the object
    // closes its reader.
    ~LoadedReader() override {
        if (reader_ != nullptr) object_.closeReader(reader_);
    }

    bool owned() override { return object_.owned(reader_) != 0; }

    std::vector<std::string> targets() override {
        std::vector<std::string> names;
        object_.targets(reader_, appendName, &names);
        return names;
    }

    uint64_t ownerStamp() override { return object_.ownerStamp(reader_); }

    // c_str() would end at the NUL, so "a\0b" would be asked for as "a". The default Conversion
    // returned instead has status Refused.
    Conversion convert(const std::string& target) override {
        // A name holding a NUL names no target.
        if (target.find('\0') != std::string::npos) return {};
        Conversion answer;
        // The number is cast straight back to the enum, so both sides must be built with the same
        // order of ConvertStatus. The bytes stay empty unless the status is Data.
        answer.status =
            ConvertStatus(object_.convert(reader_, target.c_str(), appendTo, &answer.bytes));
        return answer;
    }

    bool releaseOwn() override { return object_.releaseOwn(reader_) != 0; }

  private:
    const ClipboardFunctions& object_;
    std::function<void()> onLost_;
    void* reader_ = nullptr;
};

}  // namespace

// Tells two failures apart: the object did not load, which gives its own error, or it loaded but
// yielded no function table.
std::optional<std::string> clipboardUnavailable() {
    if (functions() != nullptr) return std::nullopt;
    const Loadable& object = Loadable::beside(CLIPBOARD_OBJECT);
    return object.loaded() ? std::string(CLIPBOARD_OBJECT) + ": not the helper's clipboard object"
                           : object.error();
}

OwnOutcome ownSelection(const std::string& selection, const std::vector<ClipboardTarget>& targets,
                        std::function<void()> onLost) {
    // Checked before the object is opened, so a bad name gives InvalidName even where the object
    // is missing.
    if (!validSelectionName(selection)) return OwnOutcome::InvalidName;
    const ClipboardFunctions* object = functions();
    if (object == nullptr) return OwnOutcome::NoDisplay;
    // The offers only point into `targets`, which outlives the call. The size travels along
    // because contents may hold NUL bytes.
    std::vector<ClipboardOffer> offers;
    for (const ClipboardTarget& target : targets)
        offers.push_back({target.name.c_str(), target.bytes.data(), target.bytes.size()});
    return OwnOutcome(
        object->own(selection.c_str(), offers.data(), offers.size(), callLost, &onLost));
}

std::unique_ptr<ClipboardReader> ClipboardReader::open(const std::string& selection,
                                                       std::function<void()> onLost) {
    const ClipboardFunctions* object = functions();
    if (object == nullptr) return nullptr;
    // The reader is on the heap before it is opened, so the address handed over stays good when
    // the pointer is returned.
    auto reader = std::make_unique<LoadedReader>(*object, std::move(onLost));
    if (!reader->open(selection)) return nullptr;
    return reader;
}

}  // namespace tw::platform
