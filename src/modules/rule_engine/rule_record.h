#pragma once
// The stored form of a rule: the one column list, the row reader, and the request record the
// page sends.

#include <string_view>

#include "json/read.h"
#include "modules/rule_engine/types.h"
#include "state/db.h"

namespace kestrav::rule_engine {

// The column list every reader of whole rules uses, followed by one of the endings below.
inline constexpr std::string_view kRuleColumns =
    "SELECT id, name, watch_path, pattern, pattern_type, action_type, target_path, enabled, created_at, "
    "COALESCE(schedule_secs, 0), COALESCE(schedule_time, ''), COALESCE(tag, ''), COALESCE(recursive, 0), "
    "COALESCE(preserve_structure, 0), COALESCE(exclude_dirs, ''), COALESCE(conditions, ''), "
    "COALESCE(condition_logic, 'and'), COALESCE(skip_duplicates, 0), COALESCE(preserve_timestamps, 0)\n"
    "                 ";
inline constexpr std::string_view kAllRulesNewestFirst = "FROM rules ORDER BY created_at DESC";
inline constexpr std::string_view kRuleById = "FROM rules WHERE id = ?1";
inline constexpr std::string_view kEnabledRules = "FROM rules WHERE enabled = 1";

// One row of the column list as a Rule; the text names the first column that cannot be read.
std::expected<Rule, std::string> rule_from_row(const db::Statement& row);

// The request record "request" of rule creation and preview (an object, or an array of the
// values in declaration order).
json::Read<RuleCreateRequest> read_rule_create_request(const Json& value);
// "request" of rule_update: `id` first, then the 16 fields.
json::Read<RuleUpdateRequest> read_rule_update_request(const Json& value);
json::Read<RuleToggleRequest> read_rule_toggle_request(const Json& value);
json::Read<RuleBatchRequest> read_rule_batch_request(const Json& value);

// The rule made of an id, the request's fields, a switch and a creation time.
Rule rule_of(std::string id, const RuleCreateRequest& request, bool enabled, std::int64_t created_at);

}  // namespace kestrav::rule_engine
