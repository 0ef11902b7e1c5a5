#pragma once
// Deleting the surplus copies of duplicate groups: the first file of each group stays, every
// other one is deleted (to the trash or for good) only after a fresh check that the kept file is
// still there and that the file to delete still holds exactly its bytes.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "async_task/task_registry.h"
#include "modules/disk_guard/scan_types.h"

namespace kestrav::disk_guard {

// The check made before `target` goes: nothing when it may be deleted, or the reason it may not
// (the kept file gone or no longer a regular file, the target the kept file itself, the content
// differing, or a read failure). A target that is gone already passes: deleting it is a no-op.
std::optional<std::string> check_before_delete(const std::string& kept, const std::string& target);

// The check made before one copy of a group goes on its own (a row's Delete): nothing when another
// member of `group` still holds the bytes of `target` (each member tried in order, the kept file
// first, as check_before_delete tries it), else the reason the first member gave; a group with no
// member but `target` refuses with kNoOtherCopy.
std::optional<std::string> check_against_group(const DuplicateGroup& group, const std::string& target);

// `target` is the file's record from the scan.
using DeleteOne =
    std::function<std::expected<void, std::string>(const std::string& kept, const file_guard::FileInfo& target)>;

// The deletion loop: groups in order, cancellation seen between groups, each file through
// `delete_one` (which runs the check and the delete), progress at most every 100 ms. The events
// leave `task_id` empty for `emit` to fill in.
DeleteDupResult delete_duplicate_groups(const DeleteDupRequest& request, const CancelToken& token,
                                        const DeleteOne& delete_one,
                                        const std::function<void(const ProgressEvent&)>& emit);

}  // namespace kestrav::disk_guard
