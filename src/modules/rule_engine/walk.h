#pragma once
// The folder walk of rule runs and previews: every file of a folder and, when recursive, of its
// sub-folders down to 20 levels, each sub-folder's files in place of its entry. Links are
// followed, but never into a folder that is already on the way down from the start folder (the
// start folder included), so a link back to an ancestor is passed over instead of repeated.
// A folder reached through a link is resolved when the walk goes into it: its files carry their
// real path beside the walked one, and actions take the real one, so that a link swapped in after
// the walk is still refused while the link the walk followed is not. A file whose real path lies
// outside the start folder's real tree says so, with the link that led the walk out: a copy reads
// it, but nothing that removes may act on it. The same holds for a file on another mount than the
// start folder (a drive mounted inside it, a bind mount of a folder elsewhere): it says the mount
// point the walk crossed.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"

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
  // The walked path of the mount point through which the walk left the start folder's mount,
  // when that is what put the file outside; empty: none.
  std::string mount;
  // Its real path lies outside the start folder's real tree, or on another mount.
  bool outside = false;
  // The entry itself is a link to a file (acted on as the link).
  bool file_link = false;
  const std::string& acted_on() const { return real.empty() ? path : real; }
};

// Whether `path` is `root` or lies below it, by their components (both absolute and resolved).
bool lies_within(std::string_view path, std::string_view root);

// A walked path as it lies below the start folder the walk was given ("sub/a.txt"), as text.
std::string below_start(std::string_view path, std::string_view start);

// Why a move or delete leaves an outside file alone: "outside the watched folder, reached through
// the link {}" or "... the mount {}", naming what led the walk out.
std::string outside_text(const WalkedFile& file);

// The mount point through which `path` (a real path, below `watched` as text or reached from it)
// lies on another mount than `watched`: the topmost folder below `watched` on its way (or the entry
// itself, a bind-mounted file) that is a mount root or on another mount; nullopt when the entry
// lies on the mount of `watched` (one attribute read then). `watched_mount` is `watched`'s.
std::optional<std::string> mount_crossed(const std::string& path, const std::string& watched,
                                         const platform::MountOf& watched_mount);

// Appends the files below `folder` to `out`. A folder that cannot be listed adds nothing.
void collect_files(const std::filesystem::path& folder, bool recursive, const ExcludeTest& excluded,
                   std::vector<WalkedFile>& out);

// The exclude entries of a rule: `exclude_dirs` split at ',', trimmed, empty ones dropped.
std::vector<std::string> exclude_entries(std::string_view exclude_dirs);

// Whether `folder` can be listed at all.
bool folder_is_listable(const std::filesystem::path& folder);

}  // namespace kestrav::rule_engine
