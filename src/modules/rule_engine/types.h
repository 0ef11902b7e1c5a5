#pragma once
// The rule engine's records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace kestrav::rule_engine {

// One rule as stored in `rules` and sent to the page (keys in this order).
struct Rule {
  std::string id;
  std::string name;
  std::string watch_path;
  std::string pattern;
  std::string pattern_type;
  std::string action_type;
  std::string target_path;
  bool enabled = true;
  std::int64_t created_at = 0;
  std::uint64_t schedule_secs = 0;
  std::string schedule_time;
  std::string tag;
  bool recursive = false;
  bool preserve_structure = false;
  std::string exclude_dirs;
  std::string conditions;
  std::string condition_logic = "and";
  bool skip_duplicates = false;
  bool preserve_timestamps = false;
};

// The editable fields of a rule, as the page sends them to create or preview one.
struct RuleCreateRequest {
  std::string name;
  std::string watch_path;
  std::string pattern;
  std::string pattern_type;
  std::string action_type;
  std::string target_path;
  std::uint64_t schedule_secs = 0;
  std::string schedule_time;
  std::string tag;
  bool recursive = false;
  bool preserve_structure = false;
  std::string exclude_dirs;
  std::string conditions;
  std::string condition_logic = "and";
  bool skip_duplicates = false;
  bool preserve_timestamps = false;
};

struct RuleUpdateRequest {
  std::string id;
  RuleCreateRequest fields;
};

struct RuleToggleRequest {
  std::string id;
  bool enabled = false;
};

struct RuleBatchRequest {
  std::vector<std::string> ids;
  std::string action;
};

// One condition on a file: size, name or one of its times.
struct FileCondition {
  std::string kind;
  std::string op;
  std::string value;
  std::string value2;
};

// The payload of "rule_execution".
struct RuleExecutionEvent {
  std::string rule_id;
  std::string rule_name;
  std::string file_name;
  std::string action_type;
  std::string target_path;
  bool success = true;
  std::optional<std::string> error;
  std::int64_t timestamp = 0;
};

struct RuleRunResult {
  std::uint64_t processed = 0;
  std::uint64_t errors = 0;
  bool stopped = false;
};

// What one action did: done, skipped (with the note), failed (with the error text), or left
// alone as outside the watched folder (with why: not one of the rule's files, counted nowhere).
struct ActionOutcome {
  enum class Kind { Done, Skipped, Failed, Outside };
  Kind kind = Kind::Done;
  std::string text;
  static ActionOutcome done() { return {Kind::Done, {}}; }
  static ActionOutcome skipped(std::string note) { return {Kind::Skipped, std::move(note)}; }
  static ActionOutcome failed(std::string error) { return {Kind::Failed, std::move(error)}; }
  static ActionOutcome outside(std::string why) { return {Kind::Outside, std::move(why)}; }
};

Json to_json(const Rule& rule);
Json to_json(const RuleExecutionEvent& event);

}  // namespace kestrav::rule_engine
