#pragma once
// The activity log's writer: the one routine every feature calls after an operation.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "modules/activity_log/types.h"
#include "state/db.h"

namespace kestrav::activity_log {

// Records one operation in `operation_logs`. Best effort: honours the user's log settings,
// writes nothing while the volume holding the database is nearly full, prunes old rows once
// in every 20, and never reports a failure. Blocks the caller for one pool checkout and a
// handful of statements; callable from any thread.
void log_operation(const std::shared_ptr<db::Pool>& pool, std::string_view module, std::string_view action,
                   std::optional<std::string> detail, bool success, std::optional<std::string> error);

// The log settings as stored, each missing or malformed value taking its default. Never fails.
LogConfig load_log_config(db::Connection& conn);

// Makes the command dispatcher record the rows of commands whose table entry names a log
// module and action. Call once from the set-up step.
void install();

}  // namespace kestrav::activity_log
