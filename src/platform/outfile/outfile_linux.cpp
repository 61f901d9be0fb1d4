#include "platform/outfile/outfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace tw::platform {

namespace {

constexpr char HIDDEN_PREFIX[] = ".tw-out-";
// Random hexadecimal digits in a hidden name: enough that no two runs ever pick the same one.
constexpr size_t HIDDEN_DIGITS = 16;
constexpr int NAME_ATTEMPTS = 16;

// Names a signal handler must remove: the folder descriptor and the name in it. A slot is in use
// while its folder is not -1. Written by the thread that names a file, read by the handler.
struct Leftover {
    std::atomic<int> folder{-1};
    char name[64] = {};
};
std::array<Leftover, 8> leftovers;

constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

void removeLeftovers(int signal) {
    int saved = errno;
    for (Leftover& slot : leftovers) {
        int folder = slot.folder.load(std::memory_order_acquire);
        if (folder >= 0) unlinkat(folder, slot.name, 0);
    }
    errno = saved;
    // The handler was installed with SA_RESETHAND: the signal, raised again, ends the process as
    // it would have without us.
    raise(signal);
}

// Installs removeLeftovers for the signals that end a run, except where the parent made the
// process ignore one (a run under nohup must go on ignoring SIGHUP).
void watchEndingSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal : ENDING_SIGNALS) {
            struct sigaction current {};
            if (sigaction(signal, nullptr, &current) != 0) continue;
            if (current.sa_handler == SIG_IGN) continue;
            struct sigaction handler {};
            handler.sa_handler = removeLeftovers;
            sigemptyset(&handler.sa_mask);
            handler.sa_flags = SA_RESETHAND;
            sigaction(signal, &handler, nullptr);
        }
    });
}

Leftover* claimSlot(int folder, const std::string& name) {
    for (Leftover& slot : leftovers) {
        int expected = -1;
        // Reserved with -2 while the name is copied, so the handler never reads half a name.
        if (!slot.folder.compare_exchange_strong(expected, -2)) continue;
        std::snprintf(slot.name, sizeof slot.name, "%s", name.c_str());
        slot.folder.store(folder, std::memory_order_release);
        return &slot;
    }
    return nullptr;
}

void releaseSlot(int folder, const std::string& name) {
    for (Leftover& slot : leftovers) {
        if (slot.folder.load() == folder && name == slot.name) slot.folder.store(-1);
    }
}

std::string hiddenName() {
    unsigned char bytes[HIDDEN_DIGITS / 2] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No randomness yet (early boot): the process id and a count are unique on this machine.
        static std::atomic<uint32_t> counter{0};
        uint32_t pid = static_cast<uint32_t>(getpid()), count = ++counter;
        std::memcpy(bytes, &pid, sizeof pid);
        std::memcpy(bytes + sizeof pid, &count, sizeof count);
    }
    std::string name = HIDDEN_PREFIX;
    constexpr char HEX[] = "0123456789abcdef";
    for (unsigned char byte : bytes) {
        name += HEX[byte >> 4];
        name += HEX[byte & 0xF];
    }
    return name;
}

void splitPath(const std::string& path, std::string& folder, std::string& name) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
        return;
    }
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
}

// True when nothing is at `name`, or a regular file that the caller may write and that is not
// read-only for everyone.
bool replaceable(int folder, const std::string& name) {
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    return faccessat(folder, name.c_str(), W_OK, AT_EACCESS) == 0;
}

mode_t currentUmask() {
    // umask can only be read by setting it; the helper is single-threaded while it writes files.
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}

std::string descriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// A file without a name in `folder`, reachable through /proc for libraries that open paths; -1
// where the file system or a missing /proc does not allow one.
int unnamedFile(int folder) {
    int fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat direct {
    }, viaProc{};
    if (fstat(fd, &direct) != 0 || stat(descriptorPath(fd).c_str(), &viaProc) != 0 ||
        direct.st_ino != viaProc.st_ino || direct.st_dev != viaProc.st_dev) {
        close(fd);
        return -1;
    }
    return fd;
}

// A new file with a hidden name in `folder`, the name in `hidden`; -1 when none can be made.
int namedFile(int folder, std::string& hidden) {
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        hidden = hiddenName();
        claimSlot(folder, hidden);
        int fd = openat(folder, hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        int error = errno;
        releaseSlot(folder, hidden);
        if (error != EEXIST) break;
    }
    hidden.clear();
    return -1;
}

}  // namespace

OutFile::OutFile(std::string name, int folder, int fd, std::string temp, std::string hidden)
    : name_(std::move(name)),
      folder_(folder),
      fd_(fd),
      temp_(std::move(temp)),
      hidden_(std::move(hidden)) {}

OutFile::OutFile(OutFile&& other) noexcept
    : name_(std::move(other.name_)),
      folder_(std::exchange(other.folder_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      temp_(std::move(other.temp_)),
      hidden_(std::move(other.hidden_)) {
    other.hidden_.clear();
}

OutFile::~OutFile() {
    if (fd_ >= 0) close(fd_);
    if (!hidden_.empty()) {
        unlinkat(folder_, hidden_.c_str(), 0);
        releaseSlot(folder_, hidden_);
    }
    if (folder_ >= 0) close(folder_);
}

std::optional<OutFile> OutFile::create(const std::string& path) {
    std::string folderPath, name;
    splitPath(path, folderPath, name);
    if (name.empty()) return std::nullopt;
    watchEndingSignals();
    int folder = open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return std::nullopt;
    if (!replaceable(folder, name)) {
        close(folder);
        return std::nullopt;
    }
    std::string hidden;
    int fd = unnamedFile(folder);
    std::string temp = fd >= 0 ? descriptorPath(fd) : std::string();
    if (fd < 0) {
        fd = namedFile(folder, hidden);
        temp = folderPath + "/" + hidden;
    }
    if (fd < 0) {
        close(folder);
        return std::nullopt;
    }
    return OutFile(name, folder, fd, temp, hidden);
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

// Gives an unnamed file its hidden name, checks the final path once more and renames.
bool OutFile::publish() {
    for (int attempt = 0; hidden_.empty() && attempt < NAME_ATTEMPTS; ++attempt) {
        std::string hidden = hiddenName();
        claimSlot(folder_, hidden);
        if (linkat(AT_FDCWD, temp_.c_str(), folder_, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            hidden_ = hidden;
            break;
        }
        int error = errno;
        releaseSlot(folder_, hidden);
        if (error != EEXIST) return false;
    }
    if (hidden_.empty() || !replaceable(folder_, name_)) return false;
    if (renameat(folder_, hidden_.c_str(), folder_, name_.c_str()) != 0) return false;
    releaseSlot(folder_, hidden_);
    hidden_.clear();
    return true;
}

bool OutFile::commit() {
    // No fsync: ext4 flushes a file renamed over another before the rename lands (auto_da_alloc),
    // and the documents written here are cheap to make again.
    bool ok = fchmod(fd_, 0666 & ~currentUmask()) == 0 && publish();
    close(fd_);
    fd_ = -1;
    return ok;
}

}  // namespace tw::platform
