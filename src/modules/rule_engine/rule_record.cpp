/*
 * Carries rules between database rows, JSON requests, the Rule struct and JSON output. Rows are
 * read by column position, requests by key through a json::Record, whose finish delivers the
 * filled struct or the failure. rule_of joins a request with the values it lacks to make a Rule,
 * and to_json writes one out. A new editable field therefore has to be added to rule_from_row,
 * read_fields, rule_of and to_json alike.
 */
#include "modules/rule_engine/rule_record.h"

#include <sqlite3.h>

#include <array>

#include <fmt/format.h>

#include "text/utf8.h"

namespace kestrav::rule_engine {
namespace {

// The names stand in column order, as the position serves both as column index and as index into
// this list.
constexpr std::array<std::string_view, 9> kRequiredColumns = {
    "id", "name", "watch_path", "pattern", "pattern_type", "action_type", "target_path", "enabled", "created_at"};

// The type is tested first, so the text is fetched only from a column that already holds text.
// NULL, numbers and text that is not valid UTF-8 all fail.
bool is_text(const db::Statement& row, int col) {
  return row.column_type(col) == SQLITE_TEXT && text::is_valid_utf8(row.column_text(col));
}

std::string text_or(const db::Statement& row, int col, std::string fallback) {
  return is_text(row, col) ? row.column_text(col) : fallback;
}

// Any integer but 0 is true; NULL or the text "1" is false.
bool flag_or_false(const db::Statement& row, int col) {
  return row.column_type(col) == SQLITE_INTEGER && row.column_int64(col) != 0;
}

}  // namespace

// Columns 0 to 8 are strict: the first one of the wrong type refuses the row. Columns 9 to 18 are
// lenient and fall back to 0, false or a default text. A stored interval of -1 comes out as
// 18446744073709551615.
std::expected<Rule, std::string> rule_from_row(const db::Statement& row) {
  auto bad = [](int col) {
    // A NULL pattern gives "Invalid column type at index: 3, name: pattern".
    return std::unexpected(fmt::format("Invalid column type at index: {}, name: {}", col, kRequiredColumns[col]));
  };
  for (int col = 0; col < 7; ++col) {
    if (!is_text(row, col)) return bad(col);
  }
  if (row.column_type(7) != SQLITE_INTEGER) return bad(7);
  if (row.column_type(8) != SQLITE_INTEGER) return bad(8);
  Rule r;
  r.id = row.column_text(0);
  r.name = row.column_text(1);
  r.watch_path = row.column_text(2);
  r.pattern = row.column_text(3);
  r.pattern_type = row.column_text(4);
  r.action_type = row.column_text(5);
  r.target_path = row.column_text(6);
  r.enabled = row.column_int64(7) != 0;
  r.created_at = row.column_int64(8);
  // A negative stored interval is read with its 64-bit pattern.
  r.schedule_secs = row.column_type(9) == SQLITE_INTEGER ? static_cast<std::uint64_t>(row.column_int64(9)) : 0;
  r.schedule_time = text_or(row, 10, "");
  r.tag = text_or(row, 11, "");
  r.recursive = flag_or_false(row, 12);
  r.preserve_structure = flag_or_false(row, 13);
  r.exclude_dirs = text_or(row, 14, "");
  r.conditions = text_or(row, 15, "");
  // The same fallback as in read_fields, so a row without a usable value needs all its conditions
  // to hold.
  r.condition_logic = text_or(row, 16, "and");
  r.skip_duplicates = flag_or_false(row, 17);
  r.preserve_timestamps = flag_or_false(row, 18);
  return r;
}

namespace {

// The 16 editable fields, in their declared order.
RuleCreateRequest read_fields(json::Record& r) {
  RuleCreateRequest q;
  // These five have no fallback, unlike the rest. This function reports no failure itself: the
  // caller has to call finish on the same record to learn of one.
  q.name = r.get<std::string>("name");
  q.watch_path = r.get<std::string>("watch_path");
  q.pattern = r.get<std::string>("pattern");
  q.pattern_type = r.get<std::string>("pattern_type");
  q.action_type = r.get<std::string>("action_type");
  q.target_path = r.get_or<std::string>("target_path", "");
  q.schedule_secs = r.get_or<std::uint64_t>("schedule_secs", 0);
  q.schedule_time = r.get_or<std::string>("schedule_time", "");
  q.tag = r.get_or<std::string>("tag", "");
  q.recursive = r.get_or<bool>("recursive", false);
  q.preserve_structure = r.get_or<bool>("preserve_structure", false);
  q.exclude_dirs = r.get_or<std::string>("exclude_dirs", "");
  q.conditions = r.get_or<std::string>("conditions", "");
  q.condition_logic = r.get_or<std::string>("condition_logic", "and");
  q.skip_duplicates = r.get_or<bool>("skip_duplicates", false);
  q.preserve_timestamps = r.get_or<bool>("preserve_timestamps", false);
  return q;
}

}  // namespace

json::Read<RuleCreateRequest> read_rule_create_request(const Json& value) {
  json::Record r(value, "RuleCreateRequest", 16);
  RuleCreateRequest q = read_fields(r);
  return r.finish(std::move(q));
}

json::Read<RuleUpdateRequest> read_rule_update_request(const Json& value) {
  // The 17 matches the id and the 16 fields of read_fields, so it has to change along with them.
  json::Record r(value, "RuleUpdateRequest", 17);
  RuleUpdateRequest q;
  q.id = r.get<std::string>("id");
  // The same record is read on, so the editable fields stand beside "id" in the JSON, not in an
  // object of their own.
  q.fields = read_fields(r);
  return r.finish(std::move(q));
}

json::Read<RuleToggleRequest> read_rule_toggle_request(const Json& value) {
  json::Record r(value, "RuleToggleRequest");
  RuleToggleRequest q;
  q.id = r.get<std::string>("id");
  q.enabled = r.get<bool>("enabled");
  return r.finish(std::move(q));
}

json::Read<RuleBatchRequest> read_rule_batch_request(const Json& value) {
  json::Record r(value, "RuleBatchRequest", 2);
  RuleBatchRequest q;
  q.ids = r.get<std::vector<std::string>>("ids");
  // Taken as it comes; whether the action is a known one is not checked here.
  q.action = r.get<std::string>("action");
  return r.finish(std::move(q));
}

// Copies the request without checking it. The id, the enabled flag and the creation time are not
// part of a create request, so the caller has to supply them.
Rule rule_of(std::string id, const RuleCreateRequest& q, bool enabled, std::int64_t created_at) {
  Rule r;
  r.id = std::move(id);
  r.name = q.name;
  r.watch_path = q.watch_path;
  r.pattern = q.pattern;
  r.pattern_type = q.pattern_type;
  r.action_type = q.action_type;
  r.target_path = q.target_path;
  r.enabled = enabled;
  r.created_at = created_at;
  r.schedule_secs = q.schedule_secs;
  r.schedule_time = q.schedule_time;
  r.tag = q.tag;
  r.recursive = q.recursive;
  r.preserve_structure = q.preserve_structure;
  r.exclude_dirs = q.exclude_dirs;
  r.conditions = q.conditions;
  r.condition_logic = q.condition_logic;
  r.skip_duplicates = q.skip_duplicates;
  r.preserve_timestamps = q.preserve_timestamps;
  return r;
}

// The keys are those the request readers use, so this output holds each key that
// read_rule_update_request asks for, plus "enabled" and "created_at".
Json to_json(const Rule& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["watch_path"] = r.watch_path;
  j["pattern"] = r.pattern;
  j["pattern_type"] = r.pattern_type;
  j["action_type"] = r.action_type;
  j["target_path"] = r.target_path;
  j["enabled"] = r.enabled;
  j["created_at"] = r.created_at;
  j["schedule_secs"] = r.schedule_secs;
  j["schedule_time"] = r.schedule_time;
  j["tag"] = r.tag;
  j["recursive"] = r.recursive;
  j["preserve_structure"] = r.preserve_structure;
  j["exclude_dirs"] = r.exclude_dirs;
  j["conditions"] = r.conditions;
  j["condition_logic"] = r.condition_logic;
  j["skip_duplicates"] = r.skip_duplicates;
  j["preserve_timestamps"] = r.preserve_timestamps;
  return j;
}

Json to_json(const RuleExecutionEvent& e) {
  Json j = Json::object();
  j["rule_id"] = e.rule_id;
  j["rule_name"] = e.rule_name;
  j["file_name"] = e.file_name;
  j["action_type"] = e.action_type;
  j["target_path"] = e.target_path;
  j["success"] = e.success;
  // The key is present on success as well, with null when there is no error text.
  j["error"] = e.error ? Json(*e.error) : Json(nullptr);
  j["timestamp"] = e.timestamp;
  return j;
}

}  // namespace kestrav::rule_engine
