// Mounted file systems and their identities. Internal to the bookmark layer.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

struct Mount {
    dev_t device = 0;
    std::string root;  // the folder of the file system mounted here ("/" for all of it)
    std::string mountPoint;
    std::string source;
    std::string type;  // the file system type ("ext4", "tmpfs", "autofs"...)
};

// The mounts of this process's namespace, read once.
const std::vector<Mount>& mounts();

// The identity of the file system on `device`, reached through `path`: "uuid:" + the volume's UUID
// where the system lists it, else "fsid:" + f_fsid, else "dev:" + the device number.
std::string volumeIdentity(dev_t device, const std::string& path);

// The mount point under which `path` (on `device`) lies: the longest one that is a prefix.
std::string mountPointOf(dev_t device, const std::string& path);

// Mount points of other file systems than `device`: a search must not open them, since opening an
// automount point would mount it.
bool isOtherMountPoint(const std::string& path, dev_t device);

// The mount of the file system `identity`: preferably at `mountPoint`, else one of all of it.
std::optional<Mount> findVolume(const std::string& identity, const std::string& mountPoint);

}  // namespace tw::platform
