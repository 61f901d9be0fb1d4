// Reading an application's AppStream metainfo document (the XML that software centres read).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

// The version of the newest stable release that the metainfo document `xml` lists: the release
// with the latest "timestamp" (or "date"), the first listed among equals, as AppStream lists the
// newest first. Development releases are left out. Nothing for a document that is not
// well-formed XML or lists no release with a version.
std::optional<std::string> latestReleaseIn(std::string_view xml);

}  // namespace tw::platform
