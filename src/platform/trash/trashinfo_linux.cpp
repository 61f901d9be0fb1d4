/*
 * Builds and parses the text kept beside trashed items and measures how much disk space a tree
 * uses. An update of directorysizes reads the old lines, drops stale ones and those of the given
 * name, adds the new entry if there is one, and renames a finished temporary file over the old
 * one. Names are percent-escaped when written and decoded when read back, so spaces and line
 * breaks in them can't upset the line format.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/fspath/fspath.h"
#include "platform/trash/trashinfo.h"

namespace tw::platform {
namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

std::string readAll(int fd) {
    std::string text;
    char buffer[8192];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

// write may take only part of the text, so the loop goes on from the first byte not yet written.
bool writeWhole(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// The lines of directorysizes to keep: those of other items still present in files/.
std::string keptLines(int trashFd, int filesFd, const std::string& name) {
    int fd = openat(trashFd, DIRECTORY_SIZES, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    std::istringstream lines(readAll(fd));
    close(fd);
    std::string kept, line;
    while (std::getline(lines, line)) {
        // Each line is "size mtime name". In "4096 1700 My%20Docs" the second space is at index 9,
        // and the rest decodes to "My Docs". Lines with fewer than two spaces are dropped.
        size_t second = line.find(' ', line.find(' ') + 1);
        if (second == std::string::npos || line.find(' ') == std::string::npos) continue;
        auto entry = unescapeTrashPath(std::string_view(line).substr(second + 1));
        // An entry names something directly in files/; one with a slash would make the check below
        // look elsewhere, so it is dropped.
        if (!entry || *entry == name || entry->find('/') != std::string::npos) continue;
        struct stat st;
        if (fstatat(filesFd, entry->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kept += line + "\n";
    }
    return kept;
}

uint64_t usageOf(int folderFd, const char* name, dev_t device,
                 std::set<std::pair<dev_t, ino_t>>& seen) {
    struct stat st;
    if (fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    // Only files with several links are remembered: two names for one 4096-byte file add 4096, not
    // 8192. Folders are exempt because their link count is normally above one anyway.
    if (st.st_nlink > 1 && !S_ISDIR(st.st_mode) && !seen.insert({st.st_dev, st.st_ino}).second) {
        return 0;
    }
    // st_blocks counts units of 512 bytes whatever the file system's block size, so this is space
    // used, not file length.
    uint64_t total = static_cast<uint64_t>(st.st_blocks) * 512;
    // An entry on another device adds its own blocks, but its contents aren't visited.
    if (!S_ISDIR(st.st_mode) || st.st_dev != device) return total;
    int fd = openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return total;
    // On success the stream owns the descriptor and closedir closes it; on failure it must be
    // closed by hand. Each level of recursion keeps one folder open.
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return total;
    }
    while (struct dirent* entry = readdir(folder)) {
        std::string_view child = entry->d_name;
        if (child == "." || child == "..") continue;
        total += usageOf(dirfd(folder), entry->d_name, device, seen);
    }
    closedir(folder);
    return total;
}

}  // namespace

std::string escapeTrashPath(std::string_view raw) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(raw.size());
    // The unsigned type keeps the table index in range for bytes above 127: "é" is the bytes C3 A9
    // and becomes "%C3%A9". A percent sign is escaped too, as "%25", so decoding is unambiguous.
    for (unsigned char c : raw) {
        if (unreserved(c)) {
            escaped += static_cast<char>(c);
            continue;
        }
        escaped += '%';
        escaped += HEX[c >> 4];
        escaped += HEX[c & 15];
    }
    return escaped;
}

std::optional<std::string> unescapeTrashPath(std::string_view escaped) {
    return percentDecoded(escaped);
}

std::string trashInfoText(const std::string& path, time_t when) {
    struct tm local;
    localtime_r(&when, &local);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + escapeTrashPath(path) + "\nDeletionDate=" + date + "\n";
}

uint64_t diskUsage(int folderFd, const std::string& name) {
    struct stat st;
    if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    // Starts empty on each call, so a file linked from two separately measured trees counts once
    // in each.
    std::set<std::pair<dev_t, ino_t>> seen;
    return usageOf(folderFd, name.c_str(), st.st_dev, seen);
}

void updateDirectorySizes(int trashFd, int filesFd, const std::string& name,
                          std::optional<DirectorySize> entry) {
    std::string text = keptLines(trashFd, filesFd, name);
    if (entry) {
        text += std::to_string(entry->size) + " " + std::to_string(entry->mtime) + " " +
                escapeTrashPath(name) + "\n";
    }
    // A name of this process's own, so that two processes updating one trash never share it.
    std::string temporary = std::string(DIRECTORY_SIZES) + "." + std::to_string(getpid());
    // Clears a leftover from an earlier process with the same id, which would make the O_EXCL open
    // below fail.
    unlinkat(trashFd, temporary.c_str(), 0);
    int fd = openat(trashFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    bool written = writeWhole(fd, text);
    close(fd);
    // The rename swaps in the complete file in one step, so a reader sees the old list or the new
    // one. If writing or renaming fails, the old list stays and the temporary file is removed.
    if (!written || renameat(trashFd, temporary.c_str(), trashFd, DIRECTORY_SIZES) != 0) {
        unlinkat(trashFd, temporary.c_str(), 0);
    }
}

}  // namespace tw::platform
