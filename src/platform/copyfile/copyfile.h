// The file-copy service: copies one file system item (data, status data, extended attributes and
// access lists) with a copy state that reports progress through a status callback and can be told
// to stop. Modelled on the operations the copy engine relies on; implemented over Linux system
// calls in copyfile_linux.cpp.
#pragma once

#include <cstdint>

namespace tw::platform {

// What part of the item a status callback is about.
constexpr int COPYFILE_COPY_DATA = 4;
// The stage of that part.
constexpr int COPYFILE_START = 1;
constexpr int COPYFILE_FINISH = 2;
constexpr int COPYFILE_PROGRESS = 4;
// What a status callback answers.
constexpr int COPYFILE_CONTINUE = 0;
constexpr int COPYFILE_QUIT = 2;

// Flags: which parts to copy and how.
constexpr uint32_t COPYFILE_ACL = 1u << 0;  // access lists (POSIX ACLs, default ACLs of folders)
constexpr uint32_t COPYFILE_STAT = 1u
                                   << 1;  // mode, owner where permitted, access/modification times
constexpr uint32_t COPYFILE_XATTR = 1u << 2;  // every extended attribute
constexpr uint32_t COPYFILE_DATA = 1u << 3;   // contents; a link's target; the node of a FIFO etc.
constexpr uint32_t COPYFILE_ALL = COPYFILE_ACL | COPYFILE_STAT | COPYFILE_XATTR | COPYFILE_DATA;
constexpr uint32_t COPYFILE_EXCL = 1u << 17;          // refuse an existing destination (EEXIST)
constexpr uint32_t COPYFILE_NOFOLLOW_SRC = 1u << 18;  // never follow a link at the source
constexpr uint32_t COPYFILE_NOFOLLOW_DST = 1u << 19;  // never follow a link at the destination
constexpr uint32_t COPYFILE_CLONE = 1u << 24;         // share the blocks where the file system can

// Copy-state selectors.
constexpr int COPYFILE_STATE_STATUS_CB = 6;
constexpr int COPYFILE_STATE_COPIED = 8;

struct CopyfileState;
using copyfile_state_t = CopyfileState*;

// The status callback: (what, stage, state, source, destination, context) -> action.
using copyfile_callback_t = int (*)(int what, int stage, copyfile_state_t state, const char* from,
                                    const char* to, void* context);

copyfile_state_t copyfile_state_alloc();
void copyfile_state_free(copyfile_state_t state);
// COPYFILE_STATE_STATUS_CB takes a copyfile_callback_t. Returns 0, or -1 with errno EINVAL.
int copyfile_state_set(copyfile_state_t state, int selector, const void* value);
// COPYFILE_STATE_COPIED fills an int64_t: data bytes of the current file copied so far.
int copyfile_state_get(copyfile_state_t state, int selector, void* value);

// Copies `from` to `to`. Returns 0, or -1 with errno set: EEXIST for an existing destination under
// COPYFILE_EXCL, ECANCELED when the callback answered COPYFILE_QUIT, otherwise the failing call's
// error. A regular file is written under a name nobody can see and appears at `to` only once
// complete; on failure nothing of it is left at `to`. Without COPYFILE_DATA the status data,
// attributes and access lists are copied onto the existing item `to` (a folder after its contents).
// Within one process, later copies of a file that has several hard links become links to the first
// copy, as `cp -a` keeps them.
int copyfile(const char* from, const char* to, copyfile_state_t state, uint32_t flags);

}  // namespace tw::platform
