// The `file-info` command: what an information panel shows about one file.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/reply.h"
#include "core/state.h"
#include "platform/contentprobe/contentprobe.h"
#include "platform/metaindex/metaindex.h"

namespace tw {

// `file-info` with {"path": PATH} on standard input.
void fileInfo(const Args& input);

// The reply for the item at `path`: the index is asked first, and the file's own contents are read
// (through `probes`) only for what the index left unknown. `known`, when given, is handed the
// reply as it stands just before the contents are read.
Json describeFile(const std::string& path, platform::MetadataIndex& index,
                  platform::ContentProbes& probes,
                  const std::function<void(const Json&)>& known = {});

// What describes a file: the metadata index and the readers of its contents.
struct FileReaders {
    std::unique_ptr<platform::MetadataIndex> index;
    std::unique_ptr<platform::ContentProbes> probes;
};

// describeFile on the readers `open` makes, on a thread of its own, answered within `limit`. When
// only the contents are still being read at the limit, the reply leaves out only their facts; when
// the type registry itself has not answered, it is {"ok":true,"inCloud":...}. A late thread is
// left to end with the process.
Json describeFileWithin(const std::string& path, std::function<FileReaders()> open,
                        std::chrono::steady_clock::duration limit);

}  // namespace tw
