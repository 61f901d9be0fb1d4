// A file written without a name, in the folder of its final path, that appears at that path only
// once complete. A document that fails half-way therefore never replaces or truncates what was at
// the path before, a reader never sees a half-written document, and a run that is killed leaves
// nothing behind: the file has a name only for the moment of its final rename, and SIGTERM, SIGINT
// and SIGHUP remove that name before the process ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

class OutFile {
  public:
    // Opens the folder of `path` and a new file in it. No value when the folder is missing or not
    // writable, or when `path` names something a document must not replace: anything but a
    // regular file (a folder, a symbolic link, a FIFO, a device node, a socket), or a file the
    // caller may not write or that has no write permission for anyone (a read-only file, which
    // root could otherwise write over).
    static std::optional<OutFile> create(const std::string& path);

    OutFile(OutFile&& other) noexcept;
    OutFile& operator=(OutFile&&) = delete;
    OutFile(const OutFile&) = delete;
    ~OutFile();  // drops the file unless committed

    // The file, open for reading and writing; a path to it for libraries that want one (another
    // open of that path reaches the same file, and truncating it is allowed).
    int fd() const { return fd_; }
    const std::string& tempPath() const { return temp_; }

    // Writes all of `bytes` at the current offset; false on any error.
    bool write(std::string_view bytes);

    // Gives the file the usual mode of a new file (0666 less the umask) and renames it to the
    // final path, replacing what was there when that is still something create would replace.
    // False (and the file dropped) on failure.
    bool commit();

  private:
    OutFile(std::string name, int folder, int fd, std::string temp, std::string hidden);
    bool publish();
    std::string name_;  // the final name, inside the folder
    int folder_ = -1;   // the folder, opened once so that every step acts on the same one
    int fd_ = -1;
    std::string temp_;    // the path handed to libraries
    std::string hidden_;  // the file's name in the folder while it has one ("" when unnamed)
};

}  // namespace tw::platform
