// The `file-info` command: what an information panel shows about one file.
#pragma once

#include <string>

#include "core/reply.h"
#include "core/state.h"
#include "platform/contentprobe/contentprobe.h"
#include "platform/metaindex/metaindex.h"

namespace tw {

// `file-info` with {"path": PATH} on standard input.
void fileInfo(const Args& input);

// The reply for the item at `path`: the index is asked first, and the file's own contents are read
// (through `probes`) only for what the index left unknown.
Json describeFile(const std::string& path, platform::MetadataIndex& index,
                  platform::ContentProbes& probes);

}  // namespace tw
