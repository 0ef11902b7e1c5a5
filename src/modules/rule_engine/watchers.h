#pragma once
// Rules that act on their own: a folder watcher that applies the rule's action to each
// matching file that appears or changes, and a schedule that runs the whole rule every N
// seconds or at a daily, weekly or monthly time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "modules/rule_engine/types.h"
#include "shell/app.h"
#include "state/db.h"

namespace kestrav::rule_engine {

// Starts (or restarts) the rule's watcher and, when it has one, its schedule. With a pool the
// scheduled runs record themselves in the activity log.
std::expected<void, std::string> start_rule(const Rule& rule, shell::App& app, std::shared_ptr<db::Pool> pool);

// Drops the rule's watcher and aborts its schedule; never fails.
void stop_rule(std::string_view id);

// Whether an action's failure only says that its file is gone: the program's own task (an erase,
// a move) or another program took it away meanwhile. A watcher skips such a file without a report.
bool failed_as_gone(const ActionOutcome& outcome, const std::filesystem::path& file);

// The ids of the rules whose watched folder is gone: nothing is watched until a folder stands at
// the rule's path again.
std::vector<std::string> gone_rule_ids();

// The ids of the rules with a watcher, then those with only a schedule.
std::expected<std::vector<std::string>, std::string> active_rule_ids();

// Whole seconds from now (local time) until the next moment the schedule text names; at
// least 1.
std::uint64_t seconds_until_scheduled_time(std::string_view schedule_time);

// The set time of day of a schedule text, in seconds after midnight (00:00 when unreadable).
std::uint32_t scheduled_time_of_day(std::string_view schedule_time);

// Seconds between two times of day on the 24-hour circle.
std::uint32_t time_of_day_distance(std::uint32_t a, std::uint32_t b);

}  // namespace kestrav::rule_engine
