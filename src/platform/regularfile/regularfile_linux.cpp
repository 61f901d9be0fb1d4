/*
 * Opens by path and then judges the descriptor rather than the path, so the file checked is the
 * file read even if the name is replaced in between. Both readers go through openRegularFile, let
 * fill shorten a preallocated string to the bytes actually got, and close the descriptor before
 * returning.
 */
#include "platform/regularfile/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tw::platform {

namespace {

// Reads into `bytes` until it is full or the file ends; false on a read error.
bool fill(int fd, std::string& bytes) {
    size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    return true;
}

}  // namespace

int openRegularFile(const std::string& path, FinalLink link) {
    // O_NONBLOCK keeps open from waiting for a writer on a FIFO; O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (link == FinalLink::Refuse) flags |= O_NOFOLLOW;
    int fd = open(path.c_str(), flags);
    if (fd < 0) return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::optional<std::string> readRegularFile(const std::string& path, size_t limit, FinalLink link) {
    int fd = openRegularFile(path, link);
    if (fd < 0) return std::nullopt;
    struct stat status;
    std::optional<std::string> contents;
    if (fstat(fd, &status) == 0 && static_cast<uint64_t>(status.st_size) <= limit) {
        // One byte more than stated, to see a file that grew past the limit while being read.
        std::string bytes(static_cast<size_t>(status.st_size) + 1, '\0');
        // With a limit of 10 and a stated size of 10 the buffer holds 11 bytes: a file grown to 12
        // fills it and is refused, an unchanged one is cut to 10.
        if (fill(fd, bytes) && bytes.size() <= limit) contents = std::move(bytes);
    }
    close(fd);
    return contents;
}

std::optional<std::string> readFileStart(const std::string& path, size_t count, FinalLink link) {
    int fd = openRegularFile(path, link);
    if (fd < 0) return std::nullopt;
    std::string bytes(count, '\0');
    bool read = fill(fd, bytes);
    close(fd);
    if (!read) return std::nullopt;
    return bytes;
}

}  // namespace tw::platform
