// What the clipboard reader and the owner process share about our owners.
#pragma once

namespace tw::platform {

// A property that our owner processes set on their window: a reader that finds it on the
// selection's owner knows the owner is ours, and may end it.
inline constexpr const char* OWNER_MARK = "_TAMBERWICK_CLIPBOARD_OWNER";

// The property a reader asks conversions into, on its own window.
inline constexpr const char* READER_PROPERTY = "_TAMBERWICK_CLIPBOARD_DATA";

}  // namespace tw::platform
