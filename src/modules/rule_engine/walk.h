#pragma once
// The folder walk of rule runs and previews: every file of a folder and, when recursive, of its
// sub-folders down to 20 levels, each sub-folder's files in place of its entry. Links are
// followed, but never into a folder that is already on the way down from the start folder (the
// start folder included), so a link back to an ancestor is passed over instead of repeated.
// A folder reached through a link is resolved when the walk goes into it: its files carry their
// real path beside the walked one, and actions take the real one, so that a link swapped in after
// the walk is still refused while the link the walk followed is not. A file whose real path lies
// outside the start folder's real tree says so, with the link that led the walk out: a copy reads
// it, but nothing that removes may act on it.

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

// A file the walk found: its path as walked from the start folder (bytes, joined with '/'), and,
// when a link to a folder was followed on the way, its path in the folder that link led to.
struct WalkedFile {
  std::string path;
  std::string real;  // empty when it is `path`
  // The walked path of the link to a folder the file was reached through (the first on the way,
  // or, for a file outside, the one that led out of the start folder's tree); empty: none.
  std::string link;
  // Its real path lies outside the start folder's real tree.
  bool outside = false;
  const std::string& acted_on() const { return real.empty() ? path : real; }
};

// Whether `path` is `root` or lies below it, by their components (both absolute and resolved).
bool lies_within(std::string_view path, std::string_view root);

// A walked path as it lies below the start folder the walk was given ("sub/a.txt"), as text.
std::string below_start(std::string_view path, std::string_view start);

// Appends the files below `folder` to `out`. A folder that cannot be listed adds nothing.
void collect_files(const std::filesystem::path& folder, bool recursive, const ExcludeTest& excluded,
                   std::vector<WalkedFile>& out);

// The exclude entries of a rule: `exclude_dirs` split at ',', trimmed, empty ones dropped.
std::vector<std::string> exclude_entries(std::string_view exclude_dirs);

// Whether `folder` can be listed at all.
bool folder_is_listable(const std::filesystem::path& folder);

}  // namespace kestrav::rule_engine
