#pragma once
// Every fixed text of the clean engine: error texts, activity-log rows and progress stages.

#include <string_view>

namespace kestrav::clean_engine::msg {

inline constexpr std::string_view kModule = "clean_engine";

// Scans
inline constexpr std::string_view kPathNotFound = "PATH_NOT_FOUND: {}";
inline constexpr std::string_view kPathNotDirectory = "PATH_NOT_DIRECTORY: {}";

// Deletions
inline constexpr std::string_view kFileNotEmpty = "FILE_NOT_EMPTY: {}";
inline constexpr std::string_view kDirNotEmpty = "DIR_NOT_EMPTY: {}";
inline constexpr std::string_view kProtected = "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: {}";

// Folder-tree removal
inline constexpr std::string_view kDeleteDirDenied = "PERMISSION_DENIED_DELETE_DIR: {}";
inline constexpr std::string_view kDeleteDirFailed = "DELETE_DIR_FAILED: {} ({})";

// Activity log
inline constexpr std::string_view kDeleteEmptyFilesAction = "delete_empty_files";
inline constexpr std::string_view kDeleteEmptyFilesDetail = " {}  {} ";
inline constexpr std::string_view kDeleteSingleAction = "delete_single";
inline constexpr std::string_view kDeleteEmptyDirsAction = "delete_empty_dirs";
inline constexpr std::string_view kDeleteEmptyDirsDetail = "deleted {} dirs, {} errors";
inline constexpr std::string_view kDeleteEmptyDirSingleAction = "delete_empty_dir_single";

// Progress stages
inline constexpr std::string_view kStageDeleting = "deleting";
inline constexpr std::string_view kStageDone = "done";

// The soft limit of a scan's result list, tested when a folder is about to be scanned.
inline constexpr std::size_t kMaxResults = 999'999;

}  // namespace kestrav::clean_engine::msg
