// The command table: every command the front-end can call, one row each.
//
// sync_row: runs at once in the dispatcher. task_row: runs as a task; its arguments are the
// handler, the text that wraps a blocking job that did not complete, and for commands recorded
// in the activity log the module and action of their row.

#include "modules/activity_log/commands.h"
#include "crash/log_dir.h"
#include "dispatch/command.h"
#include "dispatch/core_commands.h"
#include "modules/autostart/autostart.h"
#include "modules/clean_engine/commands.h"
#include "modules/config_export/config_export.h"
#include "modules/disk_guard/disks.h"
#include "modules/disk_guard/duplicate_commands.h"
#include "modules/disk_guard/health.h"
#include "modules/disk_guard/protected_paths.h"
#include "modules/disk_guard/top_files.h"
#include "modules/encryptor/commands.h"
#include "modules/file_organizer/commands.h"
#include "modules/find_copies/commands.h"
#include "modules/junk_cleaner/commands.h"
#include "modules/preferences/commands.h"
#include "modules/quick_launcher/commands.h"
#include "modules/recycle_bin/recycle_bin.h"
#include "modules/rule_engine/commands.h"
#include "modules/smart_delete/commands.h"
#include "modules/virtual_dir/virtual_dir.h"

namespace kestrav::dispatch {

// Ties each command name the page can call to its handler and to the way it is run. The window
// controls and the two log folder commands are synchronous rows; all the others, even the quick
// lookups, run as tasks. Where a row has a failure text, its "{}" marks the place for the detail,
// and a LogSpec comes after that text. The logged action can differ from the command name:
// "delete_path" is recorded under "virtual_dir" as "delete_to_trash", so renaming a command need
// not change its log rows. A new command needs its module's header above and a row here.
const std::vector<CommandRow>& command_table() {
  // Built on the first call and shared by all later ones; the language makes threads that arrive
  // during that first call wait until the vector is complete. Being const, it can then be read
  // from several threads without a lock. The name strings are what a command is known by outside
  // this table, so changing one must go together with its callers, while the handler behind it can
  // be renamed freely.
  static const std::vector<CommandRow> rows = {
      // Application core
      sync_row("window_minimize", core::window_minimize),
      sync_row("window_maximize", core::window_maximize),
      sync_row("window_close", core::window_close),
      task_row("cancel_task", core::cancel_task),
      task_row("list_active_tasks", core::list_active_tasks),
      // Log folder
      sync_row("open_log_dir", log_dir::open_log_dir),
      sync_row("get_log_dir_path", log_dir::get_log_dir_path),

      // Preferences
      task_row("get_preference", preferences::get_preference, "task error: {}"),
      task_row("set_preference", preferences::set_preference, "task error: {}"),
      task_row("get_delete_to_trash", preferences::get_delete_to_trash, "task error: {}"),
      task_row("set_delete_to_trash", preferences::set_delete_to_trash, "task error: {}"),
      task_row("get_skip_hidden_files", preferences::get_skip_hidden_files, "task error: {}"),
      task_row("set_skip_hidden_files", preferences::set_skip_hidden_files, "task error: {}"),
      task_row("get_language", preferences::get_language, ": {}"),
      task_row("set_language", preferences::set_language, ": {}"),
      task_row("get_theme", preferences::get_theme, ": {}"),
      task_row("set_theme", preferences::set_theme, ": {}"),
      task_row("get_accent_color", preferences::get_accent_color, ": {}"),
      task_row("set_accent_color", preferences::set_accent_color, ": {}"),
      task_row("get_last_view", preferences::get_last_view, "task error: {}"),
      task_row("set_last_view", preferences::set_last_view, "task error: {}"),

      // Activity log
      task_row("log_query", activity_log::log_query, ": {}"),
      task_row("log_stats", activity_log::log_stats, ": {}"),
      task_row("log_get_config", activity_log::log_get_config, ": {}"),
      task_row("log_save_config", activity_log::log_save_config, ": {}"),
      task_row("log_clear", activity_log::log_clear, ": {}"),

      // Configuration transfer, start at logon, elevated restart
      task_row("config_export", config_export::config_export, ": {}"),
      task_row("config_import", config_export::config_import, ": {}", LogSpec{"config", "import"}),
      task_row("autostart_enable", autostart::autostart_enable),
      task_row("autostart_disable", autostart::autostart_disable),
      task_row("autostart_is_enabled", autostart::autostart_is_enabled),
      task_row("restart_elevated", autostart::restart_elevated),

      // Disk guard: duplicates and cold files
      task_row("diskguard_scan_duplicates", disk_guard::diskguard_scan_duplicates, ": {}"),
      task_row("diskguard_delete_duplicates", disk_guard::diskguard_delete_duplicates, ": {}"),
      task_row("diskguard_delete_duplicate", disk_guard::diskguard_delete_duplicate, ": {}"),
      task_row("diskguard_scan_cold", disk_guard::diskguard_scan_cold, ": {}"),
      task_row("diskguard_migrate_cold", disk_guard::diskguard_migrate_cold, ": {}"),
      // Disk guard: copies of one file (the scan answers its own failures, so no join text)
      task_row("diskguard_find_copies_of_file", find_copies::diskguard_find_copies_of_file),
      task_row("diskguard_find_copies_delete", find_copies::diskguard_find_copies_delete),

      // Smart delete: similar files, their deletion and delta files
      task_row("smartdelete_scan", smart_delete::smartdelete_scan, ": {}"),
      task_row("smartdelete_delete", smart_delete::smartdelete_delete, ": {}"),
      task_row("smartdelete_store_delta", smart_delete::smartdelete_store_delta, "delta : {}"),
      task_row("smartdelete_restore_delta", smart_delete::smartdelete_restore_delta, "delta : {}"),
      task_row("smartdelete_list_deltas", smart_delete::smartdelete_list_deltas, " delta : {}"),
      task_row("smartdelete_delete_delta", smart_delete::smartdelete_delete_delta, ": {}"),

      // File encryption
      task_row("encrypt_file", encryptor::encrypt_file, ": {}", LogSpec{"encryptor", "encrypt"}),
      task_row("decrypt_file", encryptor::decrypt_file, ": {}", LogSpec{"encryptor", "decrypt"}),
      task_row("secure_erase", encryptor::secure_erase, ": {}", LogSpec{"encryptor", "secure_erase"}),
      task_row("encrypt_folder", encryptor::encrypt_folder, ": {}", LogSpec{"encryptor", "encrypt_folder"}),
      // The batches write their own rows: they answer success while the row records a failure.
      task_row("encrypt_batch", encryptor::encrypt_batch),
      task_row("decrypt_batch", encryptor::decrypt_batch),

      // File organizer
      task_row("organize_scan", file_organizer::organize_scan, ": {}"),
      task_row("organize_execute", file_organizer::organize_execute, ": {}"),
      task_row("organize_undo", file_organizer::organize_undo, "TASK_ERROR: {}"),
      task_row("check_path_exists", file_organizer::check_path_exists),
      task_row("check_path_info", file_organizer::check_path_info),
      task_row("read_text_file", file_organizer::read_text_file),
      task_row("write_text_file", file_organizer::write_text_file),

      // Quick launcher
      task_row("launcher_get_top", quick_launcher::launcher_get_top, "任务执行失败: {}"),
      task_row("launcher_add", quick_launcher::launcher_add, "任务执行失败: {}"),
      task_row("launcher_remove", quick_launcher::launcher_remove, "任务执行失败: {}",
               LogSpec{"quick_launcher", "remove"}),
      task_row("launcher_reorder", quick_launcher::launcher_reorder, "任务执行失败: {}"),
      task_row("launcher_launch", quick_launcher::launcher_launch, "任务执行失败: {}"),
      task_row("launcher_update", quick_launcher::launcher_update, "任务执行失败: {}"),
      task_row("launcher_toggle", quick_launcher::launcher_toggle, "任务执行失败: {}"),
      task_row("launcher_pin", quick_launcher::launcher_pin, "任务执行失败: {}"),
      task_row("launcher_export", quick_launcher::launcher_export, "任务执行失败: {}"),
      task_row("launcher_import", quick_launcher::launcher_import, "任务执行失败: {}"),
      task_row("launcher_get_hotkey", quick_launcher::launcher_get_hotkey, "任务执行失败: {}"),
      task_row("launcher_set_hotkey", quick_launcher::launcher_set_hotkey, "任务执行失败: {}"),

      // Rule engine
      task_row("rule_list", rule_engine::rule_list, "任务执行失败: {}"),
      task_row("rule_run_now", rule_engine::rule_run_now, "任务执行失败: {}"),
      task_row("rule_stop_run", rule_engine::rule_stop_run),
      task_row("rule_is_running", rule_engine::rule_is_running),
      task_row("rule_preview", rule_engine::rule_preview, "任务执行失败: {}"),
      task_row("rule_create", rule_engine::rule_create, "任务执行失败: {}"),
      task_row("rule_update", rule_engine::rule_update, "任务执行失败: {}"),
      task_row("rule_toggle", rule_engine::rule_toggle, "任务执行失败: {}"),
      task_row("rule_delete", rule_engine::rule_delete, "任务执行失败: {}"),
      task_row("rule_batch", rule_engine::rule_batch, "任务执行失败: {}"),
      task_row("rule_get_active_watchers", rule_engine::rule_get_active_watchers),
      task_row("rule_get_gone_watchers", rule_engine::rule_get_gone_watchers),
      task_row("intercept_create", rule_engine::intercept_create, "任务执行失败: {}"),
      task_row("intercept_list", rule_engine::intercept_list, "任务执行失败: {}"),
      task_row("intercept_toggle", rule_engine::intercept_toggle, "任务执行失败: {}"),
      task_row("intercept_delete", rule_engine::intercept_delete, "任务执行失败: {}"),

      // Disk guard: largest files
      task_row("diskguard_scan_top_files", disk_guard::diskguard_scan_top_files, ": {}"),
      // Disk guard: protected paths
      task_row("diskguard_protect_add", disk_guard::diskguard_protect_add, "task error: {}"),
      task_row("diskguard_protect_remove", disk_guard::diskguard_protect_remove, "task error: {}"),
      task_row("diskguard_protect_list", disk_guard::diskguard_protect_list, "task error: {}"),
      // Disk guard: disks, disk root and the I/O monitor
      task_row("diskguard_get_disk_info", disk_guard::diskguard_get_disk_info, ": {}"),
      task_row("diskguard_open_disk_root", disk_guard::diskguard_open_disk_root),
      task_row("diskguard_start_io_monitor", disk_guard::diskguard_start_io_monitor),
      task_row("diskguard_stop_io_monitor", disk_guard::diskguard_stop_io_monitor),
      // Disk guard: drive health
      task_row("diskguard_get_disk_health", disk_guard::diskguard_get_disk_health, ": {}"),

      // Cleaning: zero-byte files and empty folders
      task_row("clean_scan", clean_engine::clean_scan, ": {}"),
      task_row("clean_execute", clean_engine::clean_execute, ": {}"),
      task_row("clean_delete_single", clean_engine::clean_delete_single, "task error: {}",
               LogSpec{"clean_engine", "delete_single"}),
      task_row("clean_scan_empty_dirs", clean_engine::clean_scan_empty_dirs, "TASK_ERROR: {}"),
      task_row("clean_execute_empty_dirs", clean_engine::clean_execute_empty_dirs, "TASK_ERROR: {}"),
      task_row("clean_delete_empty_dir_single", clean_engine::clean_delete_empty_dir_single, "TASK_ERROR: {}",
               LogSpec{"clean_engine", "delete_empty_dir_single"}),
      // Cleaning: the recycle bin and junk
      task_row("recyclebin_stats", recycle_bin::recyclebin_stats, "TASK_ERROR: {}"),
      task_row("recyclebin_empty", recycle_bin::recyclebin_empty, "TASK_ERROR: {}"),
      task_row("junk_scan", junk_cleaner::junk_scan, "TASK_ERROR: {}"),
      task_row("junk_clean", junk_cleaner::junk_clean, "TASK_ERROR: {}"),

      // Virtual folders
      task_row("vdir_create", virtual_dir::vdir_create, ": {}", LogSpec{"virtual_dir", "create_dir"}),
      task_row("vdir_rename", virtual_dir::vdir_rename, ": {}"),
      task_row("vdir_delete", virtual_dir::vdir_delete, ": {}", LogSpec{"virtual_dir", "delete_dir"}),
      task_row("vdir_list", virtual_dir::vdir_list, ": {}"),
      task_row("vdir_add_file", virtual_dir::vdir_add_file, ": {}"),
      task_row("vdir_remove_file", virtual_dir::vdir_remove_file, ": {}"),
      task_row("vdir_search", virtual_dir::vdir_search, ": {}"),
      task_row("vdir_validate_refs", virtual_dir::vdir_validate_refs, ": {}"),
      task_row("vdir_link_dir", virtual_dir::vdir_link_dir, "task error: {}"),
      task_row("vdir_unlink_dir", virtual_dir::vdir_unlink_dir, "task error: {}"),
      // Real files shown in the virtual folders
      task_row("list_files_in_dir", virtual_dir::list_files_in_dir_command, "task error: {}"),
      task_row("open_path", virtual_dir::open_path_command, ": {}"),
      task_row("reveal_in_explorer", virtual_dir::reveal_in_explorer_command, ": {}"),
      task_row("show_file_properties", virtual_dir::show_file_properties_command, "{}"),
      task_row("compute_file_md5", virtual_dir::compute_file_md5_command, "task error: {}"),
      task_row("delete_path", virtual_dir::delete_path_command, ": {}", LogSpec{"virtual_dir", "delete_to_trash"}),
      task_row("delete_file_permanently", virtual_dir::delete_file_permanently_command, ": {}",
               LogSpec{"virtual_dir", "delete_file_permanently"}),
      task_row("rename_real_file", virtual_dir::rename_real_file_command, "task error: {}",
               LogSpec{"virtual_dir", "rename_real_file"}),

  };
  // Returned by reference to the static vector, so nothing is copied. It is not resized after it
  // is built, so references to its rows stay valid until static objects are destroyed at program
  // exit.
  return rows;
}

}  // namespace kestrav::dispatch
