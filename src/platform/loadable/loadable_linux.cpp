#include "platform/loadable/loadable.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <map>
#include <mutex>

namespace tw::platform {

namespace {

// Whether the open file is a whole shared object of this machine's kind: a regular file holding
// every segment its header lists. The loader maps segments without checking, and a segment past
// the end of a cut-short file ends the process on first use.
bool wholeObject(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    Elf64_Ehdr header;
    if (pread(fd, &header, sizeof header, 0) != ssize_t(sizeof header)) return false;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_type != ET_DYN ||
        header.e_phentsize != sizeof(Elf64_Phdr)) {
        return false;
    }
    auto size = uint64_t(st.st_size);
    for (uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        off_t at = off_t(header.e_phoff + uint64_t(i) * sizeof segment);
        if (pread(fd, &segment, sizeof segment, at) != ssize_t(sizeof segment)) return false;
        if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset) return false;
    }
    return true;
}

Loadable open(const char* fileName) {
    // Only beside the executable (not the working folder, nor the library search path), so that
    // only our own object of that name can be opened.
    auto folder = executableFolder();
    if (!folder) return Loadable(nullptr, "cannot find the executable's folder");
    std::string path = *folder + "/" + fileName;
    // Checked first, opened without waiting (a FIFO in its place would block). Whoever could change
    // the file between the check and the load could as well replace the executable beside it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Loadable(nullptr, path + ": " + std::strerror(errno));
    bool whole = wholeObject(fd);
    ::close(fd);
    if (!whole) return Loadable(nullptr, path + ": not a whole shared object");
    // Loaded objects stay for the life of the process: nothing is ever closed.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        return Loadable(nullptr, error != nullptr ? error : path + ": cannot be loaded");
    }
    return Loadable(handle, "");
}

}  // namespace

const Loadable& Loadable::beside(const char* fileName) {
    static std::mutex lock;
    static std::map<std::string, Loadable> opened;
    std::lock_guard<std::mutex> hold(lock);
    auto found = opened.find(fileName);
    if (found == opened.end()) found = opened.emplace(fileName, open(fileName)).first;
    return found->second;
}

void* Loadable::symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace tw::platform
