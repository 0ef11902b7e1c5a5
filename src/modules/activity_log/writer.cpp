#include "modules/activity_log/activity_log.h"

#include "dispatch/command.h"

namespace kestrav::activity_log {

void log_operation(const std::shared_ptr<db::Pool>&, std::string_view, std::string_view, std::optional<std::string>,
                   bool, std::optional<std::string>) {}

LogConfig load_log_config(db::Connection&) { return LogConfig{}; }

void install() { dispatch::set_log_writer(log_operation); }

}  // namespace kestrav::activity_log
