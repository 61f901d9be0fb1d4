// Messages that replies of several commands carry, written once. Each command's own messages stay
// where its reply is built.
#pragma once

namespace tw {

// A command that reads one file was started without naming it.
inline constexpr const char* MESSAGE_NO_FILE_NAMED = "No file named.";
// The named item is a folder, a device, a pipe or anything else that is not a regular file.
inline constexpr const char* MESSAGE_NOT_A_FILE = "Not a file.";
// The named file is a placeholder whose contents are still in the cloud.
inline constexpr const char* MESSAGE_IN_CLOUD = "The file is only in the cloud.";
// The picture decoder could not read the file as a picture.
inline constexpr const char* MESSAGE_PICTURE_UNREADABLE = "This picture can't be read.";

}  // namespace tw
