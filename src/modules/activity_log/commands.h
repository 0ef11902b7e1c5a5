#pragma once
// The activity-log commands: query, statistics, settings and clearing.

#include <memory>
#include <optional>
#include <string>

#include "dispatch/command.h"
#include "json/read.h"
#include "modules/activity_log/types.h"
#include "state/db.h"

namespace kestrav::activity_log {

Result log_query(dispatch::Call& call);
Result log_stats(dispatch::Call& call);
Result log_get_config(dispatch::Call& call);
Result log_save_config(dispatch::Call& call);
Result log_clear(dispatch::Call& call);

// Request records, read strictly (a field named twice is refused).
json::Read<LogQueryRequest> read_log_query_request(const Json& value);
json::Read<LogConfig> read_log_config(const Json& value);

// The refusal text of the first setting out of its saving range, or nothing.
std::optional<std::string> refuse_log_config(const LogConfig& config);

// The blocking jobs behind the commands, each on a connection of its own from `pool`.
Result query_job(const std::shared_ptr<db::Pool>& pool, const LogQueryRequest& request);
Result stats_job(const std::shared_ptr<db::Pool>& pool);
Result get_config_job(const std::shared_ptr<db::Pool>& pool);
Result save_config_job(const std::shared_ptr<db::Pool>& pool, const LogConfig& config);
Result clear_job(const std::shared_ptr<db::Pool>& pool);

}  // namespace kestrav::activity_log
