// A file written under a name nobody sees, in the folder of its final path, that appears at that
// path only once complete. A document that fails half-way therefore never replaces or truncates
// what was at the path before, and a reader never sees a half-written document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

class OutFile {
  public:
    // Creates the hidden file beside `path`; no value when the folder is missing or not writable.
    static std::optional<OutFile> create(const std::string& path);

    OutFile(OutFile&& other) noexcept;
    OutFile& operator=(OutFile&&) = delete;
    OutFile(const OutFile&) = delete;
    ~OutFile();  // removes the hidden file unless committed

    // The hidden file, open for writing; its path for libraries that want one.
    int fd() const { return fd_; }
    const std::string& tempPath() const { return temp_; }

    // Writes all of `bytes` at the current offset; false on any error.
    bool write(std::string_view bytes);

    // Gives the file the usual mode of a new file (0666 less the umask) and renames it to
    // the final path, replacing what was there. False (and the hidden file removed) on failure.
    bool commit();

  private:
    OutFile(std::string path, std::string temp, int fd);
    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

}  // namespace tw::platform
