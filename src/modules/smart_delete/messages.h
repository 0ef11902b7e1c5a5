#pragma once
// Every fixed text of smart delete: error texts, the scan's warning lines, the
// delta commands' texts, activity-log rows and the task id.

#include <string_view>

namespace kestrav::smart_delete::msg {

inline constexpr std::string_view kModule = "smart_delete";

// Similar-file scan
inline constexpr std::string_view kScanTask = "smartdelete_scan";
inline constexpr std::string_view kPathNotFound = "PATH_NOT_FOUND: {}";
inline constexpr std::string_view kPathNotDirectory = "PATH_NOT_DIRECTORY: {}";
inline constexpr std::string_view kJobFailed = ": {}";
inline constexpr std::string_view kListAccessDenied = ": {}";
inline constexpr std::string_view kListFailed = " {}: {}";
inline constexpr std::string_view kEntryFailed = ": {}";
inline constexpr std::string_view kTruncated = "[smart_delete] Warning: truncated to {} files to prevent OOM";

// Delta files
inline constexpr std::string_view kReadDenied = "PERMISSION_DENIED_READ: {}";
inline constexpr std::string_view kReadFailed = "READ_FAILED: {} ({})";
inline constexpr std::string_view kWriteDenied = "PERMISSION_DENIED_WRITE: {}";
inline constexpr std::string_view kWriteFailed = "WRITE_FAILED: {} ({})";
inline constexpr std::string_view kMkdirFailed = "MKDIR_FAILED: {} ({})";
// A file the 32-bit length fields cannot describe.
inline constexpr std::string_view kTooLargeForDelta = "FILE_TOO_LARGE: a delta holds files below 4 GiB: {}";
inline constexpr std::string_view kDeltaTooShort = "delta : {}";
inline constexpr std::string_view kDeltaBadBasePath = "delta base_path : {}";
inline constexpr std::string_view kDeltaBadData = "delta delta : {}";
inline constexpr std::string_view kDeltaJobFailed = "delta : {}";
inline constexpr std::string_view kListJobFailed = " delta : {}";
inline constexpr std::string_view kListError = " delta : {}";
inline constexpr std::string_view kDeleteError = " delta : {}";
inline constexpr std::string_view kDeleteJobFailed = ": {}";
inline constexpr std::string_view kNotRegular = "not a regular file: {}";
inline constexpr std::string_view kNotDeltaName = "the name does not end in .delta: {}";
inline constexpr std::string_view kUnknownName = "unknown";
inline constexpr std::string_view kDeltaExtension = "delta";
inline constexpr std::string_view kRestoreAction = "restore_delta";
inline constexpr std::string_view kDeleteDeltaAction = "delete_delta";

// Smart delete deletion
inline constexpr std::string_view kTaskFailed = "TASK_FAILED: {}";
// A file whose group's base file is not the one the scan compared it with any more.
inline constexpr std::string_view kBaseGone =
    "PATH_CHANGED: the path changed since the scan, nothing was touched: {} (the group's base file is gone: {})";
inline constexpr std::string_view kBaseChanged =
    "PATH_CHANGED: the path changed since the scan, nothing was touched: {} (the group's base file changed: {})";
inline constexpr std::string_view kStageDeleting = "deleting";
inline constexpr std::string_view kStageDone = "done";
inline constexpr std::string_view kDeleteAction = "delete";
inline constexpr std::string_view kDeleteDetail = "deleted={} freed={}B errors={}";

}  // namespace kestrav::smart_delete::msg
