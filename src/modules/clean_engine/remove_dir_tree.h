#pragma once
// Permanent removal of a folder with everything below it, shared by the empty-folder deletions
// and the junk clean-up. Never uses the trash, never follows a link (a link met inside the tree
// goes as itself, its target stays), never leaves the folder's file system, and refuses a folder
// that is protected or holds a protected path. Blocks: call it from a job or a deletion task.

#include <expected>
#include <string>

#include "platform/anchored_entry.h"

namespace kestrav::clean_engine {

enum class TreeContent {
  anything,            // everything below the folder goes
  empty_folders_only,  // only folders go: any other entry met stops the removal and stays
};

// Success when the tree is gone or the path does not exist in the first place. A link given as
// the path (to a folder) is removed as itself; a path naming a file fails and the file stays.
// Failures: the protected-path text, "PERMISSION_DENIED_DELETE_DIR: {}" when access was denied
// anywhere, else "DELETE_DIR_FAILED: {} ({})"; the path as the caller gave it.
// With `seen` (what a scan recorded of the folder), a folder that is not that one any more is
// refused with PATH_CHANGED and nothing is removed.
std::expected<void, std::string> remove_dir_tree(const std::string& path, TreeContent content = TreeContent::anything,
                                                 const platform::SeenEntry& seen = {});

}  // namespace kestrav::clean_engine
