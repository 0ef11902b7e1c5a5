#pragma once
// Every text the virtual folders and the plain file commands answer or log.

#include <cstdint>
#include <string_view>

namespace kestrav::virtual_dir {

// Activity-log module and actions.
inline constexpr std::string_view kLogModule = "virtual_dir";
inline constexpr std::string_view kActionCreateDir = "create_dir";
inline constexpr std::string_view kActionDeleteDir = "delete_dir";
inline constexpr std::string_view kActionDeleteToTrash = "delete_to_trash";
inline constexpr std::string_view kActionDeletePermanently = "delete_permanently";
inline constexpr std::string_view kActionDeleteFilePermanently = "delete_file_permanently";
inline constexpr std::string_view kActionRenameRealFile = "rename_real_file";
inline constexpr std::string_view kDeleteDirDetail = "id={} cascade_dirs={}";
inline constexpr std::string_view kDeleteDirFailedDetail = "id={}";

// The id of the row that stands for the top level.
inline constexpr std::string_view kRootId = "__root__";

// Folders made by vdir_create: depths 0 to kMaxDepth, that is kLevels levels.
inline constexpr std::int64_t kMaxDepth = 9;
inline constexpr int kLevels = 10;

// Failures of the tree, the references, the search and the listing: the cause in the braces.
inline constexpr std::string_view kCauseForm = ": {}";
inline constexpr std::string_view kDepthForm = " {} ";
inline constexpr std::string_view kRootNotDeletable = "the top level cannot be deleted";

// Linked real folders.
inline constexpr std::string_view kDbError = "db error: {}";
inline constexpr std::string_view kCreateTableError = "create table error: {}";
inline constexpr std::string_view kInsertError = "insert error: {}";
inline constexpr std::string_view kPrepareError = "prepare error: {}";
inline constexpr std::string_view kQueryError = "query error: {}";
inline constexpr std::string_view kDeleteError = "delete error: {}";
inline constexpr std::string_view kTaskError = "task error: {}";

// Plain file commands.
inline constexpr std::string_view kPathNotFound = "PATH_NOT_FOUND: {}";
inline constexpr std::string_view kPathNotDirectory = "PATH_NOT_DIRECTORY: {}";
inline constexpr std::string_view kInvalidPath = "INVALID_PATH: {}";
inline constexpr std::string_view kReadError = "read error: {}";
inline constexpr std::string_view kPermissionDenied = "PERMISSION_DENIED: {}";
inline constexpr std::string_view kRefNotFound = "ref not found";
inline constexpr std::string_view kNameEmpty = "name cannot be empty";
inline constexpr std::string_view kNameHasSeparators = "name must not contain path separators";
inline constexpr std::string_view kNameHasControls = "name must not contain control characters";
inline constexpr std::string_view kNoParentDir = "no parent dir";
inline constexpr std::string_view kFileExists = "FILE_EXISTS: {}";
inline constexpr std::string_view kRenameError = "rename error: {}";
inline constexpr std::string_view kDbUpdateError = "db update error: {}";

// The SQL of the linked-folder table, run before every use of it.
inline constexpr std::string_view kCreateLinkTable =
    "CREATE TABLE IF NOT EXISTS vdir_linked_dirs (\n"
    "    id                 TEXT PRIMARY KEY,\n"
    "    vdir_id            TEXT NOT NULL,\n"
    "    real_dir_path      TEXT NOT NULL,\n"
    "    recursive          INTEGER NOT NULL DEFAULT 0,\n"
    "    filter_glob        TEXT NOT NULL DEFAULT '',\n"
    "    preserve_structure INTEGER NOT NULL DEFAULT 0,\n"
    "    added_at           INTEGER NOT NULL,\n"
    "    UNIQUE(vdir_id, real_dir_path)\n"
    ");";
inline constexpr std::string_view kAddPreserveColumn =
    "ALTER TABLE vdir_linked_dirs ADD COLUMN preserve_structure INTEGER NOT NULL DEFAULT 0;";

}  // namespace kestrav::virtual_dir
