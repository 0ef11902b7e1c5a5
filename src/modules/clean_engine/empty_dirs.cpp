/*
 * Finds folders whose whole subtree holds nothing but folders, and deletes them singly or as a
 * list. The scan goes from the top down and reports the highest empty folder without entering it,
 * so empty folders inside it get no entry of their own. Deletion tests the tree again, because its
 * content may have changed since the scan.
 */
#include "modules/clean_engine/empty_dirs.h"

#include <fmt/format.h>

#include "modules/clean_engine/empty_files.h"
#include "modules/clean_engine/messages.h"
#include "modules/clean_engine/remove_dir_tree.h"
#include "platform/folder_listing.h"
#include "text/utf8.h"

namespace kestrav::clean_engine {
namespace {

bool listing_is_empty_tree(const std::string& folder, platform::FollowRoot follow) {
  auto listing = platform::list_folder(folder, follow);
  // A failed or incomplete listing cannot prove emptiness, so the folder counts as not empty and
  // is neither reported nor deleted.
  if (!listing || listing->stopped) return false;
  for (const auto& e : listing->entries) {
    if (e.kind != platform::EntryKind::folder) return false;
    // The caller's follow choice covers the starting folder only; everything below is listed with
    // FollowRoot::no.
    if (!listing_is_empty_tree(platform::join_path(folder, e.name), platform::FollowRoot::no)) return false;
  }
  return true;
}

// The final component of a path, as text.
std::string name_of(std::string_view path) {
  auto slash = path.rfind('/');
  return text::lossy_utf8(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

bool is_dir_recursively_empty(const std::string& folder) {
  return listing_is_empty_tree(folder, platform::FollowRoot::yes);
}

void scan_empty_dirs(const std::string& folder, std::vector<EmptyDirInfo>& dirs,
                     const std::vector<std::string>& exclude_paths, bool recursive) {
  if (dirs.size() > msg::kMaxResults) return;
  const auto exclusions = normalize_exclusions(exclude_paths);
  platform::walk_tree(
      folder, {.on_entry = [&](const platform::WalkEntry& w) {
        if (w.entry.kind != platform::EntryKind::folder) return platform::WalkStep::next;
        const std::string lowered = lowered_path(w.path);
        // An excluded folder is not entered either, so nothing beneath it is tested.
        if (starts_with_any(lowered, exclusions) || contains_any(lowered, exclusions)) {
          return platform::WalkStep::next;
        }
        const std::string path(w.path);
        if (is_dir_recursively_empty(path)) {
          // Tells a bare folder from one holding empty subfolders: for a/b with nothing else, a is
          // reported with true. A failed second listing also gives true.
          auto again = platform::list_folder(path, platform::FollowRoot::no);
          dirs.push_back(EmptyDirInfo{text::lossy_utf8(path), name_of(path), !again || !again->entries.empty()});
          return platform::WalkStep::next;
        }
        // Without recursive, only the root's direct subfolders are tested. Past the result limit
        // no further folder is entered.
        if (!recursive || dirs.size() > msg::kMaxResults) return platform::WalkStep::next;
        return platform::WalkStep::descend;
      }});
}

file_guard::Status delete_empty_dir(const std::string& path, bool use_trash) {
  if (!is_dir_recursively_empty(path)) return std::unexpected(fmt::format(fmt::runtime(msg::kDirNotEmpty), path));
  if (use_trash) return file_guard::safe_delete(path, true);
  // Direct removal does not go through safe_delete, so protection is tested here before anything
  // is removed.
  if (file_guard::is_protected(path)) return std::unexpected(fmt::format(fmt::runtime(msg::kProtected), path));
  return remove_dir_tree(path, TreeContent::empty_folders_only);
}

CleanExecuteResult run_clean_execute_empty_dirs(const CleanExecuteRequest& request, bool use_trash, const Emit& emit) {
  return run_deletions(
      request, [use_trash](const std::string& path) { return delete_empty_dir(path, use_trash); }, emit);
}

}  // namespace kestrav::clean_engine
