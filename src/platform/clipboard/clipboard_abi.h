// The C interface of the clipboard's shared object (CLIPBOARD_OBJECT, built by tw_loadable beside
// the executables). The object links the X client library, which the main executable then loads
// only for the clipboard commands, and in the same process: no second executable to start. Plain
// C types, so that nothing of either side's C++ library crosses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw::platform {

constexpr const char* CLIPBOARD_FUNCTIONS = "tw_clipboard_functions";

struct ClipboardOffer {
    const char* name;
    const char* bytes;
    size_t size;
};

// Runs when the display goes away or stops answering; the process ends after it.
using ClipboardLost = void(void* context);
// Takes bytes the object hands over: they are only valid during the call.
using ClipboardSink = void(void* sink, const char* bytes, size_t size);

// What clipboard.h promises, one function each; a reader is the object's own, opaque here.
struct ClipboardFunctions {
    // An OwnOutcome.
    int (*own)(const char* selection, const ClipboardOffer* offers, size_t count,
               ClipboardLost* lost, void* context);
    // Null when there is no display.
    void* (*openReader)(const char* selection, ClipboardLost* lost, void* context);
    void (*closeReader)(void* reader);
    int (*owned)(void* reader);
    // Hands each target name to `sink`, in the owner's order.
    void (*targets)(void* reader, ClipboardSink* sink, void* context);
    uint64_t (*ownerStamp)(void* reader);
    // A ConvertStatus; with Data the contents went to `sink`, in one call.
    int (*convert)(void* reader, const char* target, ClipboardSink* sink, void* context);
    int (*releaseOwn)(void* reader);
};

using ClipboardFunctionsFunction = const ClipboardFunctions*();

}  // namespace tw::platform
