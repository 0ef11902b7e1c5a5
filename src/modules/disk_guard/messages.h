/*
 * Holds the fixed texts as compile-time constants, most of them patterns that callers hand to
 * fmt::format with the values for their braces. A pattern has to be a constant expression for fmt
 * to check it against its arguments while compiling, so a brace pair without an argument stops the
 * build. Braces are filled by position, which makes the order of the arguments part of the
 * contract. Texts without braces are used as they stand: as names of tasks, events, actions and
 * stages, or as complete error and reason texts.
 */
#pragma once
// Every fixed text of the disk guard: error texts, activity-log rows, event and task names.

#include <string_view>

namespace kestrav::disk_guard::msg {

// The module column of the activity-log rows; the protect command passes it together with an
// action and a detail.
inline constexpr std::string_view kModule = "disk_guard";

// Largest files
inline constexpr std::string_view kPathNotFound = "PATH_NOT_FOUND: {}";
inline constexpr std::string_view kTopFilesTask = "top_files_scan";
inline constexpr std::string_view kTopFilesAction = "scan_top_files";
inline constexpr std::string_view kTopFilesDetail = " {} Top{}  {}MB5: {}";
inline constexpr std::string_view kTopFilesDetailEntry = "{} ({}MB)";

// Protected paths
inline constexpr std::string_view kDbError = "db error: {}";
// Covers both halves of a removal: the statement that could not be prepared and the one that
// failed when run.
inline constexpr std::string_view kDeleteFailed = "delete failed: {}";
inline constexpr std::string_view kPrepareFailed = "prepare failed: {}";
inline constexpr std::string_view kTaskError = "task error: {}";
inline constexpr std::string_view kProtectAddAction = "protect_add";
// Takes the number of newly stored paths, not of those sent: five sent with two known already give
// "added=3".
inline constexpr std::string_view kProtectAddDetail = "added={}";

// Disks, disk root and the I/O monitor
inline constexpr std::string_view kJoinFailed = ": {}";
inline constexpr std::string_view kOpenRootFailed = ": {}";
// Starting, guarding and cancelling the monitor all go by this name. It is the key that admits one
// monitor at a time, so the uses must share the constant.
inline constexpr std::string_view kIoMonitorTask = "disk_io_monitor";
inline constexpr std::string_view kDiskIoEvent = "disk_io_event";

// Disk health
inline constexpr std::string_view kHealthStartFailed = "HEALTH_POWERSHELL_FAILED: {}";
inline constexpr std::string_view kHealthEmpty = "HEALTH_WMI_EMPTY";
// Has no braces: it stands in the record of a drive whose counters run failed, in place of the
// provider's error.
inline constexpr std::string_view kHealthCountersUnavailable = "HEALTH_POWERSHELL_UNAVAILABLE";

// Filtered walk
inline constexpr std::string_view kWalkAccessDenied = ": {}";
inline constexpr std::string_view kWalkOpenFailed = " {}: {}";
inline constexpr std::string_view kWalkEntryFailed = ": {}";

// Duplicate scan
inline constexpr std::string_view kPathNotDirectory = "PATH_NOT_DIRECTORY: {}";
inline constexpr std::string_view kGeneratedScanId = "dup_scan_{}";
inline constexpr std::string_view kNoConnection = ": {}";
inline constexpr std::string_view kJobFailed = ": {}";
inline constexpr std::string_view kScanSummary = "[dup_scan]  {} {} {}\n";
inline constexpr std::string_view kStageCollecting = "collecting";
inline constexpr std::string_view kStageHashing = "hashing";
inline constexpr std::string_view kStageDone = "done";

// Duplicate deletion
inline constexpr std::string_view kDeleteDuplicatesAction = "delete_duplicates";
inline constexpr std::string_view kDeleteDuplicatesDetail = "deleted={} freed={}B errors={}";
inline constexpr std::string_view kStageDeleting = "deleting";
inline constexpr std::string_view kCopyDeleteDenied = ": {}";
inline constexpr std::string_view kCopyDeleteFailed = " {}: {}";
inline constexpr std::string_view kTaskFailed = "TASK_FAILED: {}";
// The checks made before a surplus copy goes (the texts fill the braces of kCopyDeleteFailed).
inline constexpr std::string_view kSameAsKept = "SAME_AS_KEPT: the file is the kept copy {} itself";
inline constexpr std::string_view kNoOtherCopy = "NO_OTHER_COPY: no other file of the group is left to keep {}";
inline constexpr std::string_view kNotInGroup = "NOT_IN_GROUP: the file {} is not a member of the group sent";
inline constexpr std::string_view kKeptMissing = "KEPT_FILE_MISSING: the kept copy {} is gone or no longer a file";
inline constexpr std::string_view kContentChanged =
    "CONTENT_CHANGED: the file is not, or cannot be read to show it is, equal to the kept copy {}";
inline constexpr std::string_view kCheckFailed = "CHECK_FAILED: {}";

// Cold files
inline constexpr std::string_view kParentComponent = " '..' : {}";
inline constexpr std::string_view kArchiveCreateFailed = " {}: {}";
inline constexpr std::string_view kNoFileName = ": {}";
inline constexpr std::string_view kMoveDenied = ": {}";
inline constexpr std::string_view kMoveFailed = " {}: {}";
inline constexpr std::string_view kMigrationKey = "cold_migration:";
// The reasons of the migration's skipped files (its answer's "skipped_files").
inline constexpr std::string_view kSkipChanged = "the file changed since the scan";
inline constexpr std::string_view kSkipNameTaken = "a file of the same name is already in the archive: {}";
inline constexpr std::string_view kSkipNoName = "the path has no file name";
inline constexpr std::string_view kSkipMoveFailed = "the move failed: {}";
inline constexpr std::string_view kMigrateAction = "migrate_cold_files";
inline constexpr std::string_view kMigrateDetail = "migrated={} skipped={} errors={}";
inline constexpr std::string_view kStageMigrating = "migrating";

}  // namespace kestrav::disk_guard::msg
