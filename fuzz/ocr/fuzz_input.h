// The fuzzer's bytes as a file, for targets whose readers open files by path.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace tw::fuzz {

// Writes `data` to this process's own temporary file (made on first use from `pattern`, which ends
// in XXXXXX) and returns its path.
inline const std::string& writeInput(const char* pattern, const uint8_t* data, size_t size) {
    static const std::string path = [pattern] {
        std::string name = pattern;
        int fd = mkstemp(name.data());
        if (fd < 0) abort();
        close(fd);
        return name;
    }();
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) abort();
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) abort();
        done += size_t(n);
    }
    close(fd);
    return path;
}

}  // namespace tw::fuzz
