#pragma once
// Every fixed text of find copies: the bare error codes, the stages of its progress events and
// its activity-log rows.

#include <string_view>

namespace kestrav::find_copies::msg {

// Error codes, answered alone as the whole error text.
inline constexpr std::string_view kSeedNotFound = "SEED_FILE_NOT_FOUND";
inline constexpr std::string_view kSeedNotRegular = "SEED_FILE_NOT_REGULAR";
inline constexpr std::string_view kSeedTooLarge = "SEED_FILE_TOO_LARGE";
inline constexpr std::string_view kSeedReadFailed = "SEED_FILE_READ_FAILED";
inline constexpr std::string_view kSeedCanonicalizationFailed = "SEED_FILE_CANONICALIZATION_FAILED";
inline constexpr std::string_view kSearchDirNotFound = "SEARCH_DIR_NOT_FOUND";
inline constexpr std::string_view kSearchDirNotDirectory = "SEARCH_DIR_NOT_DIRECTORY";
inline constexpr std::string_view kSearchDirPermissionDenied = "SEARCH_DIR_PERMISSION_DENIED";
inline constexpr std::string_view kTooManySearchDirs = "TOO_MANY_SEARCH_DIRS";
inline constexpr std::string_view kInvalidThreshold = "INVALID_SIMILARITY_THRESHOLD";
inline constexpr std::string_view kInvalidDeleteTarget = "INVALID_DELETE_TARGET";
inline constexpr std::string_view kDeletePermissionDenied = "DELETE_PERMISSION_DENIED";
inline constexpr std::string_view kSeedDeletionForbidden = "SEED_DELETION_FORBIDDEN";
inline constexpr std::string_view kScanCancelled = "SCAN_CANCELLED";
inline constexpr std::string_view kTaskJoinFailed = "TASK_JOIN_FAILED";
// Per-target codes of a deletion besides kDeletePermissionDenied.
inline constexpr std::string_view kFileNotFound = "FILE_NOT_FOUND";
inline constexpr std::string_view kFileInUse = "FILE_IN_USE";
inline constexpr std::string_view kTrashFailed = "TRASH_FAILED";
inline constexpr std::string_view kPathChanged = "PATH_CHANGED";
inline constexpr std::string_view kDeleteFailed = "DELETE_FAILED";
// The detail beside a per-target code that the guarded delete did not write.
inline constexpr std::string_view kGoneDetail = "the file is no longer there";

// The reason beside a deletion's failure code: the safe delete's own text, or one of these when
// the seed or the copy is not what the find-copies call saw any more.
inline constexpr std::string_view kSeedChanged = "PATH_CHANGED: the seed changed since the scan, the copy was kept: {}";
inline constexpr std::string_view kCopyChanged = "the copy changed since the scan, it was kept: {}";
inline constexpr std::string_view kContentDiffers = "PATH_CHANGED: the copy no longer has the seed's content, it was kept: {}";

// Match types
inline constexpr std::string_view kMatchSeed = "seed";
inline constexpr std::string_view kMatchIdentical = "identical";
inline constexpr std::string_view kMatchSimilar = "similar";

// Progress stages
inline constexpr std::string_view kStageCollecting = "collecting";
inline constexpr std::string_view kStageHashing = "hashing";
inline constexpr std::string_view kStageDone = "done";
inline constexpr std::string_view kStageWarning = "warning:{}:{}";

// Activity log
inline constexpr std::string_view kModule = "disk_guard";
inline constexpr std::string_view kScanAction = "find_copies_scan";
inline constexpr std::string_view kScanDetail = "{} candidates";
inline constexpr std::string_view kDeleteAction = "find_copies_delete";
inline constexpr std::string_view kBlockedSeed = "blocked seed deletion: {}";
inline constexpr std::string_view kInvalidTarget = "invalid target ({}): {}";
inline constexpr std::string_view kReasonCanonicalize = "canonicalize failed";
inline constexpr std::string_view kReasonNotAllowed = "not in allowlist";
inline constexpr std::string_view kDeleteDetail = "deleted={} failed={} freed={}B";

}  // namespace kestrav::find_copies::msg
