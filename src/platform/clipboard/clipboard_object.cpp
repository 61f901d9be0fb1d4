// The clipboard's shared object: the X11 reader and owner behind the C interface of
// clipboard_abi.h.
#include <exception>

#include "platform/clipboard/clipboard_abi.h"
#include "platform/clipboard/clipboard_x11.h"

namespace tw::platform {

namespace {

// A null callback becomes an empty function rather than one that would call null. The context is
// kept as a bare pointer, so the caller must keep it alive as long as the callback can run.
std::function<void()> lostCall(ClipboardLost* lost, void* context) {
    if (lost == nullptr) return {};
    return [lost, context] { lost(context); };
}

// The handle was a ClipboardReader pointer when it became void*, so it must be cast back to
// exactly that type.
ClipboardReader& readerOf(void* reader) {
    return *static_cast<ClipboardReader*>(reader);
}

// No C++ exception may cross into the caller: a failure to allocate reads as refused.
int own(const char* selection, const ClipboardOffer* offers, size_t count, ClipboardLost* lost,
        void* context) {
    try {
        // The contents are viewed, not copied: the caller's offers must stay valid until this
        // returns.
        std::vector<OfferedTarget> targets;
        for (size_t i = 0; i < count; ++i)
            targets.push_back({offers[i].name, std::string_view(offers[i].bytes, offers[i].size)});
        return int(ownSelectionOnDisplay(selection, targets, lostCall(lost, context)));
    } catch (const std::exception&) {
        return int(OwnOutcome::Refused);
    }
}

void* openReader(const char* selection, ClipboardLost* lost, void* context) {
    try {
        // Ownership passes to the caller, who gives it back through closeReader.
        return openDisplayReader(selection, lostCall(lost, context)).release();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Deletion happens on this side, where the reader was allocated; the virtual destructor reaches
// the X11 reader.
void closeReader(void* reader) {
    delete static_cast<ClipboardReader*>(reader);
}

int owned(void* reader) {
    return readerOf(reader).owned() ? 1 : 0;
}

void targets(void* reader, ClipboardSink* sink, void* context) {
    try {
        for (const std::string& name : readerOf(reader).targets())
            sink(context, name.data(), name.size());
    } catch (const std::exception&) {
        // The names handed over so far stand.
    }
}

uint64_t ownerStamp(void* reader) {
    try {
        return readerOf(reader).ownerStamp();
    } catch (const std::exception&) {
        // Reads to the caller like a selection without an owner.
        return 0;
    }
}

int convert(void* reader, const char* target, ClipboardSink* sink, void* context) {
    try {
        Conversion answer = readerOf(reader).convert(target);
        if (answer.status == ConvertStatus::Data)
            sink(context, answer.bytes.data(), answer.bytes.size());
        return int(answer.status);
    } catch (const std::exception&) {
        // Running out of memory while holding or handing over the contents is reported as contents
        // too large, not as a refusal by the owner.
        return int(ConvertStatus::TooLarge);
    }
}

int releaseOwn(void* reader) {
    try {
        return readerOf(reader).releaseOwn() ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// The order must follow the fields of ClipboardFunctions. The compiler would not notice `owned`
// and `releaseOwn` swapped, as both have the same signature, and asking for an owner would then
// end it.
constexpr ClipboardFunctions FUNCTIONS = {own,     openReader, closeReader, owned,
                                          targets, ownerStamp, convert,     releaseOwn};

}  // namespace

}  // namespace tw::platform

// C linkage keeps the name unmangled; it must equal the string in CLIPBOARD_FUNCTIONS, by which it
// is looked up. Default visibility keeps it exported even when the object is built with hidden
// symbols.
extern "C" __attribute__((visibility("default"))) const tw::platform::ClipboardFunctions*
tw_clipboard_functions() {
    return &tw::platform::FUNCTIONS;
}
