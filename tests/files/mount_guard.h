// A small tmpfs mounted for the length of a test, standing for another volume.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

namespace tw::test {

class TmpfsMount {
  public:
    // Mounts a tmpfs of `size` ("16m", "2m"...) at `path` (made if missing); mounted() tells
    // whether it worked (it needs the right to mount, which tests run without in some sandboxes).
    explicit TmpfsMount(const std::string& path, const std::string& size = "16m") : path_(path) {
        mkdir(path.c_str(), 0755);
        std::string options = "size=" + size + ",mode=0755";
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~TmpfsMount() { unmount(); }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    void unmount() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
        mounted_ = false;
    }

  private:
    std::string path_;
    bool mounted_ = false;
};

}  // namespace tw::test
