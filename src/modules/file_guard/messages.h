#pragma once
// Every error text of the guarded file layer, in one place. "({})" holds a system error as
// "{message} (os error {code})".

#include <string_view>

namespace kestrav::file_guard::msg {

// wait_until_stable
inline constexpr std::string_view kStillWriting = "FILE_STILL_WRITING: file size still changing after {}s: {}";
inline constexpr std::string_view kInUseTimeout =
    "FILE_IN_USE: file is locked by another process, timed out after {}s: {}";
inline constexpr std::string_view kWaitCancelledCode = "WAIT_CANCELLED: ";
inline constexpr std::string_view kWaitCancelled =
    "WAIT_CANCELLED: stopped while waiting for the file to become stable: {}";
// A copy (or the copy half of a move) that its task's stop ended: the source stays as it was,
// the copy goes.
inline constexpr std::string_view kCopyCancelledCode = "COPY_CANCELLED: ";
inline constexpr std::string_view kCopyCancelled = "COPY_CANCELLED: stopped during the copy, nothing was changed: {}";

// ensure_dir
inline constexpr std::string_view kMkdirDenied = "PERMISSION_DENIED_MKDIR: {}";
inline constexpr std::string_view kMkdirFailed = "MKDIR_FAILED: {} ({})";

// validate_file_name
inline constexpr std::string_view kEmptyName = "INVALID_FILENAME: ";
inline constexpr std::string_view kNameTooLong = "FILENAME_TOO_LONG:  255 : {}";
inline constexpr std::string_view kForbiddenChar = "INVALID_CHAR_IN_FILENAME: 文件名含非法字符 '{}': {}";
inline constexpr std::string_view kControlChar = "INVALID_CHAR_IN_FILENAME: 文件名含控制字符: {}";
inline constexpr std::string_view kBadLastChar = "INVALID_FILENAME: Windows 文件名不能以空格或点结尾: {}";
inline constexpr std::string_view kReservedName = "RESERVED_FILENAME: Windows 保留文件名: {}";

// unique_destination
inline constexpr std::string_view kNoFileName = "INVALID_PATH: 无法获取文件名: {}";
inline constexpr std::string_view kDestConflict = "DEST_CONFLICT: 目标目录中存在过多同名文件: {}";

// copy_in_chunks
inline constexpr std::string_view kReadDenied = "PERMISSION_DENIED_READ: {}";
inline constexpr std::string_view kOpenFailed = "OPEN_FAILED: {} ({})";
inline constexpr std::string_view kWriteDenied = "PERMISSION_DENIED_WRITE: {}";
inline constexpr std::string_view kCreateFailed = "CREATE_FAILED: {} ({})";
inline constexpr std::string_view kReadFailed = "READ_FAILED: {} ({})";
inline constexpr std::string_view kWriteFailed = "WRITE_FAILED: {} ({})";

// safe_copy, safe_move
inline constexpr std::string_view kSizeMismatch = "COPY_VERIFY_FAILED: 大小不匹配 src={} copied={}: {}";
// The source changed while it was copied (or between the copy and the removal of a moved
// source): no copy is left, the source stays as it is.
inline constexpr std::string_view kSourceChangedCode = "COPY_VERIFY_FAILED: source modified during copy: ";
inline constexpr std::string_view kSourceChanged = "COPY_VERIFY_FAILED: source modified during copy: {}";
inline constexpr std::string_view kSourceUnresolved = "PATH_CANONICALIZE_FAILED: 无法规范化源路径 {} ({})";
inline constexpr std::string_view kTargetNoName = "PATH_CANONICALIZE_FAILED: 无法定位目标目录的有效祖先 {}";
inline constexpr std::string_view kTargetNoAncestor = "PATH_CANONICALIZE_FAILED: 目标目录无有效祖先 {}";
inline constexpr std::string_view kTargetInsideSource =
    "TARGET_IS_SUBPATH: 目标目录是源路径的子目录，禁止操作: {} -> {}";
inline constexpr std::string_view kInUseMove = "FILE_IN_USE: file is locked by another process, cannot move: {}";
inline constexpr std::string_view kDeleteSourceDenied = "PERMISSION_DENIED_DELETE_SRC: {}";
inline constexpr std::string_view kDeleteSourceFailed = "DELETE_SRC_FAILED: {} ({})";
// Added to a failed move whose source stays while its copy, already under its name, could not go
// again (it was written to since it was named, or it could not be removed): the failure text,
// the copy's path. A rule does not try such a move once more.
inline constexpr std::string_view kBothStandMark = "; both stand: the copy is at ";
inline constexpr std::string_view kBothStand = "{}; both stand: the copy is at {}";
// Added when the source that stays could not get its own name back (another file took it
// meanwhile) and has the next free one: the failure text, where the file is now.
inline constexpr std::string_view kSourceNowAt = "{}; the file is now at {}";

// safe_remove_file (and wait_until_stable for a file that vanished)
inline constexpr std::string_view kNotFound = "FILE_NOT_FOUND: {}";
inline constexpr std::string_view kNotFoundCode = "FILE_NOT_FOUND: ";
inline constexpr std::string_view kInUseDelete = "FILE_IN_USE: file is locked by another process, cannot delete: {}";
inline constexpr std::string_view kDeleteDenied = "PERMISSION_DENIED_DELETE: {}";
inline constexpr std::string_view kDeleteFailed = "DELETE_FAILED: {} ({})";

// safe_delete
inline constexpr std::string_view kProtected = "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: {}";
inline constexpr std::string_view kLinkRefused = "SYMLINK_REFUSED: refusing to delete symlink, handle it manually: {}";
inline constexpr std::string_view kTrashCannotAccess = "TRASH_CANNOT_ACCESS: {}";
inline constexpr std::string_view kTrashFailed = "TRASH_FAILED: {}";
inline constexpr std::string_view kCurrentFolder = "[Current working directory]";

// Every deleter and mover: a folder on the path became a link, or the item is not the one the
// scan saw (the reason in the parentheses); nothing was touched. A command that scanned nothing
// before it started says so with the second form.
inline constexpr std::string_view kPathChanged = "PATH_CHANGED: the path changed since the scan, nothing was touched: {} ({})";
inline constexpr std::string_view kPathChangedSinceStart =
    "PATH_CHANGED: the path changed after the command started, nothing was touched: {} ({})";
// The reasons in the parentheses of a command that scanned nothing (a scan's are the platform's).
inline constexpr std::string_view kFolderChangedSinceStart = "the folder is not the one the command started with";
inline constexpr std::string_view kItemChangedSinceStart = "the item is not the one the command started with";
// A link_in_path reason, naming the folder that is a link now.
inline constexpr std::string_view kLinkNamed = "{}: {}";

}  // namespace kestrav::file_guard::msg
