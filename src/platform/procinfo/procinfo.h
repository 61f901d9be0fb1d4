// What the terminal session needs to know about other processes: a process's short command name,
// its current folder, and the current user's login shell. Read from the process file system
// (/proc) and the user database; implemented in procinfo_linux.cpp.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tw::platform {

// The short command name of process `pid` (the kernel keeps at most 15 characters of it), as the
// process itself may have changed it. No value when the process does not exist, cannot be
// inspected by this user, or has an empty name. Safe from any thread.
std::optional<std::string> processName(pid_t pid);

// The absolute path of the current folder of process `pid`. No value when the process does not
// exist, cannot be inspected by this user (another user's process), or the path is empty. A folder
// removed while in use keeps the kernel's " (deleted)" suffix. Safe from any thread.
std::optional<std::string> workingDirectory(pid_t pid);

// The login shell recorded in the user database for the real user id of this process. No value
// when the user has no entry or the entry names no shell. Not safe to call from two threads at once
// (the user database answer lives in shared storage).
std::optional<std::string> loginShell();

}  // namespace tw::platform
