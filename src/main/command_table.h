// The command table: the one place where command names are listed, in the order they are compared,
// with what each receives and the executable that holds it. Every executable dispatches with it.
#pragma once

#include "core/dispatch.h"

namespace tw {

// Modules (see core/dispatch.h) are named by the stack they load.
inline constexpr Command COMMAND_TABLE[] = {
    {"waveform", Input::WholeArgs, "wave"},
    // A save holds a whole picture and its encoded file in memory; glibc asks for transparent huge
    // pages for its large blocks, so that they are not faulted in 4 KiB at a time.
    {"image-save", Input::Stdin, "images", {"GLIBC_TUNABLES", "glibc.malloc.hugetlb=1"}},
    {"image-info", Input::Stdin, "images"},
    {"bookmark-make", Input::Stdin},
    {"bookmark-resolve", Input::Stdin},
    {"trash", Input::ArgsAfter},
    {"restore", Input::Stdin},
    {"apps-for", Input::FirstArg, "apps"},
    {"apps-by-id", Input::ArgsAfter, "apps"},
    {"url-handler", Input::ArgsAfter, "apps"},
    {"trusted", Input::WholeArgs, "windows"},
    {"arrange", Input::Stdin, "apps"},
    {"pty", Input::ArgsAfter},
    {"cloud", Input::Stdin},
    {"pasteboard-write", Input::ArgsAfter},
    {"pasteboard-read", Input::ArgsAfter},
    {"tags-serve", Input::Stdin},
    {"copy", Input::Stdin},
    {"file-info", Input::Stdin, "apps"},
    {"set-default-app", Input::Stdin, "apps"},
    // Debian builds the recogniser with OpenMP, several times slower in wall time on small machines
    // unless its pool is limited to one thread before the library loads.
    {"ocr", Input::WholeArgs, "ocr", {"OMP_THREAD_LIMIT", "1"}},
    {"ocr-pdf", Input::WholeArgs, "ocr", {"OMP_THREAD_LIMIT", "1"}},
    {"ocr-fixture", Input::Stdin, "fixture"},
};

}  // namespace tw
