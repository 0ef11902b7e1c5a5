#pragma once
// Empty folders: the emptiness test, the scan below a chosen folder, and the deletions, each
// folder tested again right before it goes.

#include <string>
#include <vector>

#include "modules/clean_engine/progress.h"
#include "modules/clean_engine/types.h"
#include "modules/file_guard/file_guard.h"

namespace kestrav::clean_engine {

// True when the folder can be listed completely and everything below it is a folder (not a link,
// not a mount point) that is itself recursively empty. Any file of any kind, any link, any
// unreadable entry or folder below makes it false. The path itself is followed when it is a link.
bool is_dir_recursively_empty(const std::string& folder);

// Appends the recursively empty folders below `folder` (never `folder` itself), depth first in
// listing order; an empty folder is listed and not entered. A sub-folder whose path starts with
// or contains an exclusion is neither listed nor entered. Links and mount points are ignored.
void scan_empty_dirs(const std::string& folder, std::vector<EmptyDirInfo>& dirs,
                     const std::vector<std::string>& exclude_paths, bool recursive);

// Deletes one folder that must still be recursively empty ("DIR_NOT_EMPTY: {}" otherwise, also
// for a path that is gone): to the trash through safe_delete, or permanently, removing folders
// only, so that an entry arriving after the test stops the removal instead of being deleted.
file_guard::Status delete_empty_dir(const std::string& path, bool use_trash);

CleanExecuteResult run_clean_execute_empty_dirs(const CleanExecuteRequest& request, bool use_trash, const Emit& emit);

}  // namespace kestrav::clean_engine
