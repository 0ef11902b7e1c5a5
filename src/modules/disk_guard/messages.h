#pragma once
// Every fixed text of the disk guard: error texts, activity-log rows, event and task names.

#include <string_view>

namespace kestrav::disk_guard::msg {

inline constexpr std::string_view kModule = "disk_guard";

// Largest files
inline constexpr std::string_view kPathNotFound = "PATH_NOT_FOUND: {}";
inline constexpr std::string_view kTopFilesTask = "top_files_scan";
inline constexpr std::string_view kTopFilesAction = "scan_top_files";
inline constexpr std::string_view kTopFilesDetail = " {} Top{}  {}MB5: {}";
inline constexpr std::string_view kTopFilesDetailEntry = "{} ({}MB)";

// Protected paths
inline constexpr std::string_view kDbError = "db error: {}";
inline constexpr std::string_view kDeleteFailed = "delete failed: {}";
inline constexpr std::string_view kPrepareFailed = "prepare failed: {}";
inline constexpr std::string_view kTaskError = "task error: {}";
inline constexpr std::string_view kProtectAddAction = "protect_add";
inline constexpr std::string_view kProtectAddDetail = "added={}";

// Disks, disk root and the I/O monitor
inline constexpr std::string_view kJoinFailed = ": {}";
inline constexpr std::string_view kOpenRootFailed = ": {}";
inline constexpr std::string_view kIoMonitorTask = "disk_io_monitor";
inline constexpr std::string_view kDiskIoEvent = "disk_io_event";

// Disk health
inline constexpr std::string_view kHealthStartFailed = "HEALTH_POWERSHELL_FAILED: {}";
inline constexpr std::string_view kHealthEmpty = "HEALTH_WMI_EMPTY";
inline constexpr std::string_view kHealthCountersUnavailable = "HEALTH_POWERSHELL_UNAVAILABLE";

}  // namespace kestrav::disk_guard::msg
