// Placeholders and sources for the cloud tests, made with the tools a user would use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::test {

// Sets the placeholder attribute of `path` to exactly `source` (setfattr, hex-encoded).
void setSource(const std::string& path, const std::string& source);
// A placeholder as the README tells a user to make one: `truncate -s SIZE` and `setfattr`.
void makePlaceholder(const std::string& path, int64_t size, const std::string& source);
// The placeholder attribute as getfattr reads it; no value when the file has none.
std::optional<std::string> sourceOf(const std::string& path);
// A file of `size` bytes that repeat nowhere within it.
void writeRandomFile(const std::string& path, int64_t size, uint64_t seed = 1);
// Bytes the file occupies on disk (0 for a placeholder that holds no data).
int64_t allocatedBytes(const std::string& path);
// The names of the download's temporary files left in `folder`.
std::vector<std::string> leftTemporaryFiles(const std::string& folder);
// True when the two files hold the same bytes, as `cmp` compares them.
bool sameContent(const std::string& a, const std::string& b);

}  // namespace tw::test
