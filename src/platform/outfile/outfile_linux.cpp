#include "platform/outfile/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

namespace tw::platform {

namespace {

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

mode_t currentUmask() {
    // umask can only be read by setting it; the helper is single-threaded while it writes files.
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}

}  // namespace

OutFile::OutFile(std::string path, std::string temp, int fd)
    : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}

OutFile::OutFile(OutFile&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::move(other.temp_)), fd_(other.fd_) {
    other.fd_ = -1;
    other.temp_.clear();
}

OutFile::~OutFile() {
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty()) unlink(temp_.c_str());
}

std::optional<OutFile> OutFile::create(const std::string& path) {
    if (path.empty() || path.back() == '/') return std::nullopt;
    std::string pattern = folderOf(path) + "/.tw-out-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return OutFile(path, std::string(name.data()), fd);
}

bool OutFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool OutFile::commit() {
    // No fsync: ext4 flushes a file renamed over another before the rename lands (auto_da_alloc),
    // and the documents written here are cheap to make again.
    bool ok = fchmod(fd_, 0666 & ~currentUmask()) == 0;
    ok = close(fd_) == 0 && ok;
    fd_ = -1;
    if (ok && rename(temp_.c_str(), path_.c_str()) == 0) {
        temp_.clear();
        return true;
    }
    unlink(temp_.c_str());
    temp_.clear();
    return false;
}

}  // namespace tw::platform
