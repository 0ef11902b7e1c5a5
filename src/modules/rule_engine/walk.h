#pragma once
// The folder walk of rule runs and previews: every file of a folder and, when recursive, of its
// sub-folders down to 20 levels, each sub-folder's files in place of its entry. Links are
// followed, but never into a folder that is already on the way down from the start folder (the
// start folder included), so a link back to an ancestor is passed over instead of repeated.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrav::rule_engine {

inline constexpr std::size_t kMaxWalkDepth = 20;

// Whether a sub-folder is skipped, given its name and its full path as text.
using ExcludeTest = std::function<bool(std::string_view name, std::string_view path)>;

// Appends the paths (bytes, joined with '/') of the files below `folder` to `out`. A folder that
// cannot be listed adds nothing.
void collect_files(const std::filesystem::path& folder, bool recursive, const ExcludeTest& excluded,
                   std::vector<std::string>& out);

// The exclude entries of a rule: `exclude_dirs` split at ',', trimmed, empty ones dropped.
std::vector<std::string> exclude_entries(std::string_view exclude_dirs);

// Whether `folder` can be listed at all.
bool folder_is_listable(const std::filesystem::path& folder);

}  // namespace kestrav::rule_engine
