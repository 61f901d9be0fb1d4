// Inside the cloud layer: opening files named by outside input without side effects.
#pragma once

#include <sys/stat.h>

namespace tw::platform::cloud {

// A descriptor closed when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();

  private:
    int fd_;
};

struct OpenedFile {
    Fd fd;                    // open for reading; invalid on failure
    struct stat st = {};      // the file's status, when opened
    int error = 0;            // errno of the failure, when `fd` is invalid
    bool notRegular = false;  // the item exists but is no regular file (no error number for that)
};

// Opens the regular file `name` in the folder `folder` (a descriptor, or AT_FDCWD) for reading.
// Anything else is refused before it is opened for reading: a FIFO would block, and opening a
// device can have effects of its own (rewinding a tape, arming a watchdog). Files of the kernel's
// own file systems (/proc, /sys...) count as no regular files. With `followLinks` a final symbolic
// link is followed.
OpenedFile openRegularFile(int folder, const char* name, bool followLinks);

}  // namespace tw::platform::cloud
