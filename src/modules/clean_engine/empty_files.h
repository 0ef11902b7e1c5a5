#pragma once
// Zero-byte files: the scan below a chosen folder, its exclusion rule, and the checked deletion.

#include <functional>
#include <string>
#include <vector>

#include "modules/clean_engine/progress.h"
#include "modules/clean_engine/types.h"
#include "modules/file_guard/file_guard.h"

namespace kestrav::clean_engine {

// The exclusion entries: trailing "/" and "\" removed, lower-cased (Unicode), empty ones dropped.
std::vector<std::string> normalize_exclusions(const std::vector<std::string>& exclude_paths);

// A path's text as the exclusion tests compare it: valid UTF-8, lower-cased (Unicode).
std::string lowered_path(std::string_view path);
bool starts_with_any(const std::string& lowered, const std::vector<std::string>& exclusions);
bool contains_any(const std::string& lowered, const std::vector<std::string>& exclusions);

// Appends the zero-byte regular files below `folder`, depth first in listing order. A folder
// whose path starts with an exclusion is skipped with everything below it (the root too), a
// file whose path contains one is skipped. Links and mount points are neither listed nor
// entered; unreadable folders are skipped. Once `files` holds more than 999,999 entries no
// further folder is entered.
void scan_empty_files(const std::string& folder, std::vector<file_guard::FileInfo>& files,
                      const std::vector<std::string>& exclude_paths, bool recursive);

// The guarded delete of one file that must still be empty: after safe_delete's own tests, the
// item is looked at again right before it goes, and anything but a regular file of size 0 is
// refused with "FILE_NOT_EMPTY: {}".
file_guard::Status delete_empty_file(const std::string& path, bool use_trash);

// Deletes the request's items in order with `remove`, collecting each failure text, with
// "deleting" events paced at 100 ms and a final "done".
CleanExecuteResult run_deletions(const CleanExecuteRequest& request,
                                 const std::function<file_guard::Status(const std::string&)>& remove, const Emit& emit);

// run_deletions of the request's files with delete_empty_file.
CleanExecuteResult run_clean_execute(const CleanExecuteRequest& request, bool use_trash, const Emit& emit);

}  // namespace kestrav::clean_engine
