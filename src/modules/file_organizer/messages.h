#pragma once
// Every fixed text of the organizer: error forms, labels and the built-in tables' names.

#include <string_view>

namespace kestrav::file_organizer {

// The walk's error texts.
inline constexpr std::string_view kWalkAccessDenied = ": {}";      // the folder's path
inline constexpr std::string_view kWalkListingFailed = " {}: {}";  // the folder's path, the reason
inline constexpr std::string_view kWalkEntryError = ": {}";        // the reason

// Request checks.
inline constexpr std::string_view kInvalidGranularity = "INVALID_GRANULARITY: {}";
inline constexpr std::string_view kPathNotFound = "PATH_NOT_FOUND: {}";
inline constexpr std::string_view kPathNotDirectory = "PATH_NOT_DIRECTORY: {}";
inline constexpr std::string_view kJobFailed = ": {}";  // the runtime's description
// The line written to the error stream when a scan's walk met errors: the count, the texts.
inline constexpr std::string_view kScanWalkErrors = " ({} ): {}\n";

// Labels.
inline constexpr std::string_view kAllLabel = "all";
inline constexpr std::string_view kUnknownDimension = "unknown_{}";
inline constexpr std::string_view kSensitiveLabel = "sensitive";
inline constexpr std::string_view kOthersLabel = "others";
inline constexpr std::string_view kUnknownDate = "unknown-date";
inline constexpr std::string_view kOlderThan = "older-than-{}y";
inline constexpr std::string_view kSmall = "small";
inline constexpr std::string_view kMedium = "medium";
inline constexpr std::string_view kLarge = "large";

// Granularities of a date dimension.
inline constexpr std::string_view kYear = "year";
inline constexpr std::string_view kYearMonth = "year-month";
inline constexpr std::string_view kYearMonthDay = "year-month-day";
inline constexpr std::string_view kYearQuarter = "year-quarter";

}  // namespace kestrav::file_organizer

namespace kestrav::file_organizer {

// organize_execute and its move task.
inline constexpr std::string_view kUnsafeParent = "UNSAFE_PATH: 目标路径不允许包含 ..: {}";
inline constexpr std::string_view kUnsafeRelative = "UNSAFE_PATH: 目标路径必须是绝对路径: {}";
inline constexpr std::string_view kDefaultOutputName = "organized";
inline constexpr std::string_view kUnknownFolder = "unknown";
inline constexpr std::string_view kFileError = " {}: {}";     // a path, the failure text
inline constexpr std::string_view kPermissionError = ": {}";  // the file's path
inline constexpr std::string_view kPermissionMark = "PERMISSION";
inline constexpr std::string_view kCopyJobFailed = "TASK_FAILED: {}";
inline constexpr std::string_view kDiskFull = "DISK_FULL: 目标磁盘空间不足，需要 {} MB，剩余 {} MB";
inline constexpr std::string_view kCopyFailed = "COPY_FAILED: {} ({})";
inline constexpr std::string_view kCopyVerifyFailed = "COPY_VERIFY_FAILED: {} src={} copied={}";
// Another program wrote the file while it was copied (or before its source went): no copy is
// left under any name, and the file stays at its source as that program left it.
inline constexpr std::string_view kSourceChangedDuringCopy = "COPY_VERIFY_FAILED: {} changed while it was copied";
inline constexpr std::string_view kDeleteSourceFailed = "DELETE_SRC_FAILED: {} ({})";
// Added to a failure after which the source stays but its copy, already under its name, could
// not go again (it was written to since it was named, or it could not be removed): the failure
// text, the copy's path.
inline constexpr std::string_view kBothStand = "{}; both stand: the copy is at {}";
// Added when the file that stays could not get its own name back (another file took it
// meanwhile) and has the next free one: the failure text, where the file is now.
inline constexpr std::string_view kSourceNowAt = "{}; the file is now at {}";
// The copy is complete and the source gone, but the copy could not take the destination's name:
// the file's path, the reason, where the copy now is.
inline constexpr std::string_view kCopyKept = "COPY_KEPT: {} ({}): {}";
// The undo journal (or its companion) could not be written: the run stops before its next move,
// and the journal on disk still names every move made. The journal's path, the reason.
inline constexpr std::string_view kJournalFailed =
    "JOURNAL_FAILED: the undo journal could not be written, the run stopped before its next move: {} ({})";
inline constexpr std::string_view kJournalStopMark = "JOURNAL_FAILED";
// The destination folder left its path (moved away, to the Trash, or replaced) during a copy
// across volumes: the copy is dropped, the file stays at its source and the run stops. The
// folder's path, the reason.
inline constexpr std::string_view kFolderMoved =
    "FOLDER_MOVED: the destination folder is no longer where its path leads; the run stopped and the file stays "
    "at its source: {} ({})";
inline constexpr std::string_view kFolderMovedMark = "FOLDER_MOVED:";
inline constexpr std::string_view kStageMoving = "moving";
inline constexpr std::string_view kStageDone = "done";
inline constexpr std::string_view kLogModule = "file_organizer";
inline constexpr std::string_view kExecuteDetail = "moved={} skipped={} errors={}";
inline constexpr std::string_view kUndoDetail = "restored={} failed={}";

// organize_undo.
inline constexpr std::string_view kAppDirError = "APP_DIR_ERROR: {}";
inline constexpr std::string_view kAppDirMissing = "no application-data folder ($APPDATA, $XDG_DATA_HOME or $HOME)";
inline constexpr std::string_view kInvalidUndoId = "INVALID_UNDO_ID";
inline constexpr std::string_view kUndoNotFound = "UNDO_LOG_NOT_FOUND: {} ({})";
inline constexpr std::string_view kUndoParse = "UNDO_LOG_PARSE: {}";
inline constexpr std::string_view kUndoInvalid = "UNDO_LOG_INVALID";
inline constexpr std::string_view kMissing = "MISSING: {}";
inline constexpr std::string_view kRestoreFailed = "RESTORE_FAILED: {} ({})";
inline constexpr std::string_view kRestoreConflict = "RESTORE_CONFLICT: {}";
inline constexpr std::string_view kDeleteAfterCopy = "DELETE_AFTER_COPY: {}";
// After a kill between a copy across volumes taking its name and its source going: the file is
// at `from` and a copy of it at `to` that the undo cannot prove to be the run's own spare copy
// (it replaced a file the run kept no record of, or its bytes differ). The copy, the source.
inline constexpr std::string_view kCopyLeft = "COPY_LEFT: {} (the file is still at {})";
inline constexpr std::string_view kUndoTaskError = "TASK_ERROR: {}";
inline constexpr std::string_view kJournalFolder = "organize_undo";

// The text-file commands.
inline constexpr std::string_view kTextFileError = " {}: {}";  // the path as sent, the reason
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view kTooLarge = "file is larger than {} MiB, the most a text file may hold here";

}  // namespace kestrav::file_organizer
