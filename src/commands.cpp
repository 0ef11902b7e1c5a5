// The command table: every command the front-end can call, one row each.
//
// sync_row: runs at once in the dispatcher. task_row: runs as a task; its arguments are the
// handler, the text that wraps a blocking job that did not complete, and for commands recorded
// in the activity log the module and action of their row.

#include "dispatch/command.h"
#include "dispatch/core_commands.h"

namespace kestrav::dispatch {

const std::vector<CommandRow>& command_table() {
  static const std::vector<CommandRow> rows = {
      // Application core
      sync_row("window_minimize", core::window_minimize),
      sync_row("window_maximize", core::window_maximize),
      sync_row("window_close", core::window_close),
      task_row("cancel_task", core::cancel_task),
      task_row("list_active_tasks", core::list_active_tasks),
      // Log folder

      // Preferences

      // Activity log

      // Configuration transfer, start at logon, elevated restart

  };
  return rows;
}

}  // namespace kestrav::dispatch
