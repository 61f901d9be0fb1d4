/*
 * Makes, reads and compares the files of the cloud tests, largely by running system tools.
 * makePlaceholder gives a file its size and leaves the attribute to setSource; sourceOf reads that
 * attribute back. The functions that create files report trouble through fatal assertions, which
 * return from the helper but do not stop the calling test.
 */
#include "cloud_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "platform/cloud/cloud.h"
#include "support/helper_process.h"

namespace tw::test {

void setSource(const std::string& path, const std::string& source) {
    static const char HEX[] = "0123456789abcdef";
    std::string hex = "0x";
    // Unsigned, so that byte 0xff gives the indexes 15 and 15; a negative char would index before
    // the table.
    for (unsigned char byte : source) {
        hex += HEX[byte >> 4];
        hex += HEX[byte & 15];
    }
    // setfattr cannot write an empty value as hex: "" stands for it.
    RunResult set = runProgram({"/usr/bin/setfattr", "-n", platform::CLOUD_SOURCE_XATTR, "-v",
                                source.empty() ? "\"\"" : hex, path});
    ASSERT_EQ(set.status, 0) << set.err;
}

void makePlaceholder(const std::string& path, int64_t size, const std::string& source) {
    // Extending a new file this way leaves a hole, so a placeholder of any size takes no data
    // blocks.
    RunResult made = runProgram({"/usr/bin/truncate", "-s", std::to_string(size), path});
    ASSERT_EQ(made.status, 0) << made.err;
    setSource(path, source);
}

std::optional<std::string> sourceOf(const std::string& path) {
    RunResult read = runProgram({"/usr/bin/getfattr", "--only-values", "--absolute-names", "-n",
                                 platform::CLOUD_SOURCE_XATTR, path});
    if (read.status != 0) return std::nullopt;
    return read.out;
}

void writeRandomFile(const std::string& path, int64_t size, uint64_t seed) {
    std::mt19937_64 generator(seed);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::vector<uint64_t> block(1 << 17);
    for (int64_t written = 0; written < size;) {
        for (uint64_t& word : block)
            word = generator();
        // A block is 1 MiB and the last write is cut to fit: 200,000,000 bytes are 190 full blocks
        // and 770,560 bytes.
        size_t want = static_cast<size_t>(
            std::min<int64_t>(size - written, static_cast<int64_t>(block.size() * 8)));
        ASSERT_EQ(write(fd, block.data(), want), static_cast<ssize_t>(want));
        written += static_cast<int64_t>(want);
    }
    close(fd);
}

int64_t allocatedBytes(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    // st_blocks counts units of 512 bytes, whatever the block size of the file system.
    return static_cast<int64_t>(st.st_blocks) * 512;
}

std::vector<std::string> leftTemporaryFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind(".tamberwick-download-", 0) == 0) names.push_back(name);
    }
    closedir(dir);
    return names;
}

bool sameContent(const std::string& a, const std::string& b) {
    // cmp exits with 1 for a difference and 2 for trouble, so a missing file counts as different.
    return runProgram({"/usr/bin/cmp", "-s", a, b}).status == 0;
}

}  // namespace tw::test
