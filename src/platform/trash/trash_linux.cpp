/*
 * Moves items into a freedesktop.org trash, moves items between folders, and forgets trash entries
 * whose item has left. Trashing resolves the path, picks a trash by the device of the item's
 * folder, and reserves a name with a .trashinfo file before renaming the item into files/. The
 * trash found for a device is kept in function statics with its open descriptors, so later calls
 * skip the search. A plain move tries a rename first and copies only when that reports EXDEV.
 * Errors are carried as errno values, which trashFailure and moveFailure turn into sentences.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "platform/copyfile/copyfile.h"
#include "platform/filetree/filetree.h"
#include "platform/fspath/fspath.h"
#include "platform/trash/trash.h"
#include "platform/trash/trashinfo.h"

namespace tw::platform {
namespace {

// An item that cannot go to the Trash because its volume has no trash this user may use.
constexpr int NO_USABLE_TRASH = EXDEV;
// An item inside a trash already.
constexpr int ALREADY_IN_TRASH = EALREADY;
// Names tried for one item before giving up ("a.txt", "a.2.txt", "a.3.txt"...).
constexpr int TRASH_NAME_ATTEMPTS = 10000;
// Access for the user alone; used for the trash folders created here and for missing parents of
// the data folder.
constexpr mode_t TRASH_MODE = 0700;

// A plain value: a copy shares the same descriptor numbers, and destroying one closes nothing. The
// copies kept by homeTrash and trashFor rely on this to stay usable, while forgetTrashEntry opens
// a set of its own and closes it by hand.
struct TrashFolder {
    std::string path;    // the trash folder (holding files/ and info/)
    std::string topdir;  // the volume's top folder; empty for the home trash
    std::string real;    // `path` with its links resolved
    int fd = -1, filesFd = -1, infoFd = -1;
};

// ---- sentences ------------------------------------------------------------------------------

std::string quoted(const std::string& name) {
    return "\u201C" + name + "\u201D";
}

// Lets a system message follow "because": "Operation canceled" becomes "operation canceled". The
// cast to unsigned char keeps bytes above 127 within what tolower accepts.
std::string lowerFirst(std::string text) {
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The codes come from failed calls and from trashItem's own checks, such as EBUSY for "/" and
// EINVAL for an item that holds the trash. A rename that fails with EXDEV also gets the "no Trash"
// sentence, because NO_USABLE_TRASH has that value. The two aliases must stay different from the
// other cases, or the switch won't compile.
std::string trashReason(int code) {
    switch (code) {
        case ENOENT:
            return "it doesn\u2019t exist.";
        case EACCES:
        case EPERM:
            return "you don\u2019t have permission to move it from its folder.";
        case EROFS:
            return "its volume is read-only.";
        case NO_USABLE_TRASH:
            return "its volume has no Trash that you can use.";
        case EBUSY:
            return "it is in use by the system.";
        case ALREADY_IN_TRASH:
            return "it is already in the Trash.";
        case EINVAL:
            return "it contains the Trash.";
        case ENOSPC:
            return "there isn\u2019t enough space on its volume.";
        default:
            return lowerFirst(std::strerror(code)) + ".";
    }
}

FileError trashFailure(int code, const std::string& path) {
    // A path without a last component is quoted whole, so the sentence still names something.
    std::string name = itemName(path).empty() ? path : itemName(path);
    return {code,
            quoted(name) + " couldn\u2019t be moved to the Trash because " + trashReason(code)};
}

// Words the reason around the destination's folder. ENOENT alone doesn't tell which side was
// missing, so its sentence mentions both the item and the folder.
std::string moveReason(int code, const std::string& to) {
    std::string folder = itemName(parentFolder(to));
    if (folder.empty()) folder = "/";
    switch (code) {
        case ENOENT:
            return "the item or the folder " + quoted(folder) + " doesn\u2019t exist.";
        case EEXIST:
        case ENOTEMPTY:
            return "an item named " + quoted(itemName(to)) + " already exists in " +
                   quoted(folder) + ".";
        case EACCES:
        case EPERM:
            return "you don\u2019t have permission to access " + quoted(folder) + ".";
        case EROFS:
            return "the volume is read-only.";
        case EINVAL:
            return "a folder can\u2019t be moved into itself.";
        case ENOSPC:
            return "there isn\u2019t enough space in " + quoted(folder) + ".";
        default:
            return lowerFirst(std::strerror(code)) + ".";
    }
}

FileError moveFailure(int code, const std::string& from, const std::string& to) {
    std::string name = itemName(from).empty() ? from : itemName(from);
    std::string folder = itemName(parentFolder(to));
    return {code, quoted(name) + " couldn\u2019t be moved to " +
                      quoted(folder.empty() ? "/" : folder) + " because " + moveReason(code, to)};
}

// ---- finding the trash ----------------------------------------------------------------------

std::string homeFolder() {
    // A relative or empty HOME is passed over for the password database, and "/" is the last
    // resort.
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    struct passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "/";
}

std::string dataHome() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return data;
    return homeFolder() + "/.local/share";
}

// Creates the missing parents first, by recursion that ends at an existing folder or at "/". stat
// follows links, so a link to a folder counts as one.
bool makeFolders(const std::string& path, mode_t mode) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (path != "/" && !makeFolders(parentFolder(path), mode)) return false;
    // EEXIST counts as success because another process may have made the folder since the stat
    // above.
    return mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// A folder of ours inside a trash: a real folder (never a link) that the user owns.
bool ownFolder(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so a link fails the folder test below even if it leads to a
    // folder. Only a missing entry is created; any other error means no.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || mkdir(path.c_str(), TRASH_MODE) != 0) return false;
        // Looks again after mkdir, so that the type and owner checks apply to what is now on disk.
        if (lstat(path.c_str(), &st) != 0) return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

// Makes the trash folder before its two subfolders, then opens all three. Later work goes through
// these descriptors, so it stays in the folders opened here even if a path is renamed.
bool openTrash(TrashFolder& trash) {
    if (!ownFolder(trash.path) || !ownFolder(trash.path + "/files") ||
        !ownFolder(trash.path + "/info")) {
        return false;
    }
    int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    trash.fd = open(trash.path.c_str(), flags);
    trash.filesFd = openat(trash.fd, "files", flags);
    trash.infoFd = openat(trash.fd, "info", flags);
    // The resolved path is what trashItem compares items with, since their paths are resolved the
    // same way.
    trash.real = absoluteItemPath(trash.path).value_or(trash.path);
    return trash.fd >= 0 && trash.filesFd >= 0 && trash.infoFd >= 0;
}

// Climbs while the parent is on the same device. For "/media/usb/docs" with a volume mounted at
// "/media/usb", the first step reaches "/media/usb"; "/media" has another device, so the climb
// stops there.
std::string topFolder(const std::string& folder, dev_t device) {
    std::string top = folder;
    while (top != "/") {
        struct stat st;
        std::string up = parentFolder(top);
        if (stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
        top = up;
    }
    return top;
}

std::optional<TrashFolder> volumeTrash(const std::string& topdir) {
    // Avoids a double slash: for the top folder "/", the paths become "/.Trash" and "/.Trash-UID".
    std::string base = topdir == "/" ? "" : topdir;
    std::string uid = std::to_string(getuid());
    struct stat st;
    std::string shared = base + "/.Trash";
    // The shared folder counts only as a real folder with the sticky bit, which keeps users from
    // removing or renaming each other's entries. If the user's folder in it can't be opened, the
    // search goes on to the user's own trash.
    if (lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        TrashFolder trash{shared + "/" + uid, topdir};
        if (openTrash(trash)) return trash;
    }
    TrashFolder own{base + "/.Trash-" + uid, topdir};
    if (openTrash(own)) return own;
    return std::nullopt;
}

// The two fields fail separately. A device without a folder means that items on that volume are
// refused; no device at all means that no volume is treated as the home volume.
struct HomeTrash {
    std::optional<TrashFolder> folder;
    std::optional<dev_t> device;
};

// Runs its search once, on first use, and keeps the answer, failures included, until the process
// ends. Later changes to HOME or XDG_DATA_HOME have no effect here.
const HomeTrash& homeTrash() {
    static const HomeTrash home = [] {
        HomeTrash found;
        std::string data = dataHome();
        struct stat st;
        if (!makeFolders(data, TRASH_MODE) || stat(data.c_str(), &st) != 0) return found;
        TrashFolder trash{data + "/Trash", ""};
        if (openTrash(trash)) found.folder = trash;
        // Set even when openTrash failed, so that trashFor refuses items on the home volume
        // instead of looking for a volume trash there.
        found.device = st.st_dev;
        return found;
    }();
    return home;
}

// The trash for items in `folder`, whose device is `device`; the answer is kept per device.
std::optional<TrashFolder> trashFor(const std::string& folder, dev_t device) {
    static std::map<dev_t, std::optional<TrashFolder>> known;
    const HomeTrash& home = homeTrash();
    // Items on the home volume go to the home trash or nowhere: never to a second trash there.
    if (home.device == device) return home.folder;
    auto cached = known.find(device);
    if (cached != known.end()) return cached->second;
    auto trash = volumeTrash(topFolder(folder, device));
    // A failed search is kept too, so a volume without a usable trash isn't searched again.
    known[device] = trash;
    return trash;
}

// ---- trashing one item -------------------------------------------------------------------

// Whether `path` is `folder` or lies inside it.
bool isWithin(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    // The character after the prefix must be a slash: "/a/bc" starts with "/a/b" but isn't inside
    // it. The size test comes first, so equal paths match without reading past the end.
    return path.rfind(folder, 0) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// Back to the start of a UTF-8 character, so that a shortened name stays valid text.
size_t characterStart(const std::string& text, size_t at) {
    // UTF-8 continuation bytes have the form 10xxxxxx. Stepping back over them lands on the first
    // byte of the character that the cut would have split.
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

// The attempt-th name for `name`: the name itself, then "stem.N.ext", each short enough that
// "NAME.trashinfo" is a valid file name.
std::string candidateName(const std::string& name, int attempt) {
    size_t dot = name.rfind('.');
    // A dot in first place starts a hidden name, not an extension: the second try for ".bashrc" is
    // ".bashrc.2", while "a.tar.gz" gives "a.tar.2.gz".
    bool hasExtension = dot != std::string::npos && dot > 0;
    std::string stem = hasExtension ? name.substr(0, dot) : name;
    std::string extension = hasExtension ? name.substr(dot) : "";
    std::string number = attempt > 1 ? "." + std::to_string(attempt) : "";
    size_t room = NAME_MAX - TRASHINFO_SUFFIX.size();
    // An extension that leaves no byte for the stem is treated as part of the stem, so it can be
    // cut like the rest.
    if (extension.size() + number.size() + 1 > room) {
        stem = name;
        extension.clear();
    }
    // With NAME_MAX at 255 and the ten bytes of ".trashinfo", room is 245. For ".txt" and ".2" the
    // stem keeps at most 239 bytes, fewer if the cut falls inside a character.
    size_t stemRoom = room - extension.size() - number.size();
    if (stem.size() > stemRoom) stem.resize(characterStart(stem, stemRoom));
    return stem + number + extension;
}

// A home trash records the absolute path, a volume trash one relative to its top folder: with
// "/media/usb", "/media/usb/docs/a" becomes "docs/a". The item must lie below topdir, or the cut
// falls in the wrong place.
std::string infoPath(const TrashFolder& trash, const std::string& item) {
    if (trash.topdir.empty()) return item;
    if (trash.topdir == "/") return item.substr(1);
    return item.substr(trash.topdir.size() + 1);
}

// Writes info/NAME.trashinfo, refusing an existing one; 0 or the error.
int writeInfo(const TrashFolder& trash, const std::string& name, const std::string& text) {
    std::string file = name + std::string(TRASHINFO_SUFFIX);
    // O_EXCL makes creating the file also the claim on the name: of two processes trying the same
    // one, only one succeeds.
    int fd = openat(trash.infoFd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ssize_t wrote = write(fd, text.data(), text.size());
    // A short write sets no errno, so it is reported as a full volume. The partial file is removed
    // below, which frees the name again.
    int error = wrote == static_cast<ssize_t>(text.size()) ? 0 : (wrote < 0 ? errno : ENOSPC);
    close(fd);
    if (error != 0) unlinkat(trash.infoFd, file.c_str(), 0);
    return error;
}

void recordFolderSize(const TrashFolder& trash, const std::string& name) {
    struct stat info;
    std::string file = name + std::string(TRASHINFO_SUFFIX);
    if (fstatat(trash.infoFd, file.c_str(), &info, 0) != 0) return;
    // The size line carries the .trashinfo file's modification time, so this must run after that
    // file is written. The item must also be in files/ already, as it is measured there.
    DirectorySize entry{diskUsage(trash.filesFd, name), info.st_mtime};
    updateDirectorySizes(trash.fd, trash.filesFd, name, entry);
}

// Moves the entry `name` of the open folder `folderFd` (the item at `item`) into the trash.
TrashResult moveIntoTrash(const TrashFolder& trash, int folderFd, const std::string& item,
                          bool isFolder) {
    std::string name = itemName(item);
    std::string text = trashInfoText(infoPath(trash, item), time(nullptr));
    for (int attempt = 1; attempt <= TRASH_NAME_ATTEMPTS; ++attempt) {
        std::string candidate = candidateName(name, attempt);
        int error = writeInfo(trash, candidate, text);
        if (error == EEXIST) continue;
        if (error != 0) return {std::nullopt, trashFailure(error, item)};
        // The name is free in info/ but may still be taken in files/ by an item without a
        // .trashinfo. The rename refuses to replace it, the new info file is withdrawn, and the
        // next candidate is tried.
        error = renameNoReplace(folderFd, name, trash.filesFd, candidate);
        if (error == 0) {
            if (isFolder) recordFolderSize(trash, candidate);
            return {trash.path + "/files/" + candidate, std::nullopt};
        }
        std::string file = candidate + std::string(TRASHINFO_SUFFIX);
        unlinkat(trash.infoFd, file.c_str(), 0);
        if (error == EEXIST) continue;
        return {std::nullopt, trashFailure(error, item)};
    }
    return {std::nullopt, trashFailure(EEXIST, item)};
}

// ---- moving back ----------------------------------------------------------------------------

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// An item named by its open folder and its name there, with the path it was given by.
struct Entry {
    const std::string& path;
    int folder;
    const std::string& name;
};

std::optional<FileError> moveAcrossVolumes(Entry from, Entry to,
                                           const std::function<bool()>& keepGoing) {
    FileCopier copier;
    int error = copier.copyItemAt(from.folder, from.name, to.folder, to.name,
                                  [&keepGoing](const CopyStatus&) { return keepGoing(); });
    if (error != 0) return moveFailure(error, from.path, to.path);
    // The source is removed only after the whole copy succeeded. If the removal fails, the copy
    // stays in place and the error says so.
    if (!removeTreeAt(from.folder, from.name)) {
        return FileError{EACCES, quoted(itemName(from.path)) + " was copied to " +
                                     quoted(itemName(parentFolder(to.path))) +
                                     " but couldn\u2019t be removed from its old place."};
    }
    return std::nullopt;
}

// Recognizes a volume trash by name alone: ".Trash-UID", or a folder directly inside ".Trash". The
// home trash is compared by its resolved path, because its folder is simply called "Trash".
bool isTrashFolder(const std::string& folder) {
    std::string name = itemName(folder);
    if (name.rfind(".Trash-", 0) == 0) return true;
    if (itemName(parentFolder(folder)) == ".Trash") return true;
    const HomeTrash& home = homeTrash();
    if (!home.folder) return false;
    auto resolved = absoluteItemPath(home.folder->path);
    return resolved && *resolved == folder;
}

}  // namespace

TrashResult trashItem(const std::string& path) {
    auto item = absoluteItemPath(path);
    if (!item) return {std::nullopt, trashFailure(errno, path)};
    // The root has no parent folder to rename it from, so it is refused before the path is split.
    if (*item == "/") return {std::nullopt, trashFailure(EBUSY, *item)};
    std::string folder = parentFolder(*item);
    Descriptor folderFd(openPathFolder(folder));
    if (!folderFd.valid()) return {std::nullopt, trashFailure(errno, *item)};
    struct stat st, folderStat;
    if (fstatat(folderFd.get(), itemName(*item).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstat(folderFd.get(), &folderStat) != 0) {
        return {std::nullopt, trashFailure(errno, *item)};
    }
    auto trash = trashFor(folder, folderStat.st_dev);
    if (!trash) return {std::nullopt, trashFailure(NO_USABLE_TRASH, *item)};
    // The order matters: the trash folder itself passes both tests and is reported as already in
    // the Trash. The second test catches a parent of the trash, which can't be moved into its own
    // subfolder.
    if (isWithin(*item, trash->real)) return {std::nullopt, trashFailure(ALREADY_IN_TRASH, *item)};
    if (isWithin(trash->real, *item)) return {std::nullopt, trashFailure(EINVAL, *item)};
    return moveIntoTrash(*trash, folderFd.get(), *item, S_ISDIR(st.st_mode));
}

std::optional<FileError> moveItem(const std::string& from, const std::string& to,
                                  const std::function<bool()>& keepGoing) {
    if (!keepGoing()) return moveFailure(ECANCELED, from, to);
    // The item itself: "a/" moves "a".
    PathParts source = splitPath(withoutTrailingSlashes(from));
    PathParts target = splitPath(withoutTrailingSlashes(to));
    Descriptor sourceFolder(openPathFolder(source.folder));
    if (!sourceFolder.valid()) return moveFailure(errno, from, to);
    struct stat st;
    // Checks the source before the target folder is opened, so a missing item is reported first. A
    // dangling link passes, since the link itself is what moves.
    if (fstatat(sourceFolder.get(), source.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return moveFailure(errno, from, to);
    }
    Descriptor targetFolder(openPathFolder(target.folder));
    if (!targetFolder.valid()) return moveFailure(errno, from, to);
    int error = renameNoReplace(sourceFolder.get(), source.name, targetFolder.get(), target.name);
    if (error == 0) return std::nullopt;
    // Only EXDEV leads to a copy; a taken name or a refused permission ends the move here.
    if (error != EXDEV) return moveFailure(error, from, to);
    return moveAcrossVolumes({from, sourceFolder.get(), source.name},
                             {to, targetFolder.get(), target.name}, keepGoing);
}

void forgetTrashEntry(const std::string& trashedPath) {
    auto item = absoluteItemPath(trashedPath);
    if (!item) return;
    std::string files = parentFolder(*item);
    // Both the "files" parent and the trash folder above it must match before anything is removed,
    // so an ordinary path is left untouched.
    if (itemName(files) != "files") return;
    std::string trashPath = parentFolder(files);
    if (!isTrashFolder(trashPath)) return;
    int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    TrashFolder trash{trashPath, ""};
    trash.fd = open(trashPath.c_str(), flags);
    if (trash.fd < 0) return;
    trash.filesFd = openat(trash.fd, "files", flags);
    trash.infoFd = openat(trash.fd, "info", flags);
    std::string name = itemName(*item);
    if (trash.infoFd >= 0) {
        std::string file = name + std::string(TRASHINFO_SUFFIX);
        unlinkat(trash.infoFd, file.c_str(), 0);
    }
    struct stat sizes;
    // Rewrites directorysizes only if it exists, since the update would otherwise create an empty
    // one. Without an open files/ folder, the presence check would fail for each item and drop
    // every line.
    if (trash.filesFd >= 0 &&
        fstatat(trash.fd, DIRECTORY_SIZES, &sizes, AT_SYMLINK_NOFOLLOW) == 0) {
        updateDirectorySizes(trash.fd, trash.filesFd, name, std::nullopt);
    }
    for (int fd : {trash.infoFd, trash.filesFd, trash.fd}) {
        if (fd >= 0) close(fd);
    }
}

}  // namespace tw::platform
