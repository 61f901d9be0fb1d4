// The file-copy service: copies a file system item to a new path, a folder with everything inside
// it, keeping what `cp -a` keeps: data with the holes of sparse files, mode, owner where
// permitted, access and modification times to the nanosecond, every extended attribute and access
// list, symbolic links as links, FIFOs and device nodes as nodes, and hard links between the files
// one copier copied. It reports its progress to a callback that may stop it.
//
// It never replaces anything, and a copy that fails or is stopped leaves nothing at its
// destination, even when the process is killed: a regular file is written as an unnamed file and
// given its name once complete, and a folder is built under a hidden name beside its destination
// and renamed into place once complete (a killed copy may leave that hidden folder).
//
// Only the two paths of an item are looked up as paths. Below them the copy walks both trees by
// folder descriptor: every folder is opened relative to its parent without following a symbolic
// link, and every create, link, owner, mode, time and attribute change is made relative to a
// folder descriptor or on the open file. An entry swapped for a link while the copy runs makes the
// copy fail; it never redirects a read or a write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/filetree/filetree.h"

namespace tw::platform {

struct CopyOptions {
    // Share the data blocks with the source where the file system can (a clone), else copy them.
    bool clone = true;
    // While a folder is copied, ask for the data of the files coming next, so that a tree that is
    // not in memory is read from the disk many files at a time. Changes nothing a copy does.
    bool readAhead = true;
    // Give each copy its original's owner, mode, times, attributes and access lists. Without, a
    // copy holds the data alone: a new file gets mode 0600 (less the umask), nothing else.
    bool metadata = true;
};

// Which metadata copyMetadataOnto carries.
struct MetadataParts {
    bool attributes = true;  // every extended attribute, access lists included
    bool status = true;      // owner (where permitted), mode, access and modification times
};

// Copies the metadata of the item at `from` onto the existing item at `to`, neither's final
// symbolic link followed. 0, or the system error that stopped it.
int copyMetadataOnto(const std::string& from, const std::string& to, MetadataParts parts);

enum class CopyStage {
    EntryStart,  // an entry (the item itself, or anything inside a folder) is about to be copied
    FileData,    // more data of the regular file being copied is written
    EntryDone,   // an entry that is not a folder is complete at its destination
};

// Where a copy stands, as its progress callback sees it.
struct CopyStatus {
    CopyStage stage = CopyStage::EntryStart;
    std::string_view name;  // the entry's name
    ItemKind kind = ItemKind::Other;
    // FileData: bytes of this file written so far. EntryDone: a regular file's size, else 0.
    int64_t bytes = 0;
};

// Called on the copying thread at every stage of every entry; answering false stops the copy,
// which then fails with ECANCELED.
using CopyProgress = std::function<bool(const CopyStatus&)>;

// What a copy counts: entries that are not folders, and the bytes of regular files.
struct CopyTally {
    int64_t files = 0;
    int64_t bytes = 0;
};

// Copies items one after another. For the life of the object it keeps which copies it made of
// files that have several names, so that a later name of such a file becomes another name of its
// copy. One object serves one thread.
class FileCopier {
  public:
    explicit FileCopier(CopyOptions options = {});
    ~FileCopier();
    FileCopier(const FileCopier&) = delete;
    FileCopier& operator=(const FileCopier&) = delete;

    // Copies the item at `from` (a symbolic link itself, never its target) to the new path `to`,
    // recursively for a folder, entries in the order the file system lists them. Returns 0;
    // ECANCELED when `progress` answered false; EEXIST when an item is at `to` (left alone);
    // EINVAL for a folder copied into itself; otherwise the system error that stopped it, EACCES
    // for a folder that cannot be listed. On failure nothing of this copy is left at `to`.
    int copyItem(const std::string& from, const std::string& to, const CopyProgress& progress);

    // The same for the entry `fromName` of the open folder `fromFolder`, to the new entry `toName`
    // of the open folder `toFolder` (for layers that hold the folders open already).
    int copyItemAt(int fromFolder, const std::string& fromName, int toFolder,
                   const std::string& toName, const CopyProgress& progress);

    // Adds to `tally` what copying `path` would count; stops early when `keepGoing` answers false.
    // An item that cannot be examined, or a folder that cannot be listed, counts nothing. A folder
    // is examined by several threads side by side; `keepGoing` is asked from any of them. The
    // first folder measured is already read ahead for its copy (when `readAhead` is set).
    void measure(const std::string& path, CopyTally& tally, const std::function<bool()>& keepGoing);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tw::platform
