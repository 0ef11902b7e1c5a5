#pragma once
// Every fixed text of the junk cleaner.

#include <string_view>

namespace kestrav::junk_cleaner::msg {

inline constexpr std::string_view kModule = "junk_cleaner";
inline constexpr std::string_view kCleanAction = "clean";
inline constexpr std::string_view kCleanDetail = "deleted {} items, freed {} bytes, {} errors";
inline constexpr std::string_view kProtected = "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: {}";
// An item of a temporary folder that is in use again since the scan.
inline constexpr std::string_view kInUseAgain =
    "PATH_CHANGED: the path changed since the scan, nothing was touched: {} (the temporary item is in use again)";
inline constexpr std::string_view kStageDeleting = "deleting";
inline constexpr std::string_view kStageDone = "done";

// Depth limits of the walks.
inline constexpr std::size_t kPatternDepth = 16;
inline constexpr std::size_t kFolderNameDepth = 8;
inline constexpr std::size_t kEntrySizeDepth = 12;
inline constexpr std::size_t kArtifactSizeDepth = 16;

}  // namespace kestrav::junk_cleaner::msg
