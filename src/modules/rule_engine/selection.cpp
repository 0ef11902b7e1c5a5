/*
 * Sorts files into acted on, passed over and duplicate, from rule settings the constructor parses
 * once. A run prunes folders with excludes_folder while it walks, then hands the collected files
 * to judge. out_of_walk repeats the folder and depth tests for a path that was not found by a
 * walk.
 */
#include "modules/rule_engine/selection.h"

#include "modules/file_guard/file_guard.h"
#include "modules/fs_noatime/fs_noatime.h"
#include "modules/rule_engine/walk.h"
#include "platform/file_ops.h"
#include "text/utf8.h"

namespace kestrav::rule_engine {
namespace {

namespace fs = std::filesystem;

// The content head of the file equals that of the target's file of the same name.
bool duplicate_in_target(const fs::path& file, const std::string& target_path, const std::string& name) {
  const fs::path candidate = fs::path(target_path) / name;
  if (!platform::stat_path(file_guard::to_long_path(candidate), true)) return false;
  auto a = fs_noatime::hash_file_head(file_guard::to_long_path(file));
  // A head that cannot be read counts as no duplicate, so the action still goes ahead.
  if (!a) return false;
  auto b = fs_noatime::hash_file_head(file_guard::to_long_path(candidate));
  return b && *a == *b;
}

}  // namespace

RuleSelection::RuleSelection(const Rule& rule)
    : pattern_(rule.pattern, rule.pattern_type),
      conditions_(parse_conditions(rule.conditions)),
      condition_logic_(rule.condition_logic),
      excludes_(exclude_entries(rule.exclude_dirs)),
      skip_duplicates_(rule.skip_duplicates && rule.action_type != "delete"),
      target_path_(rule.target_path) {}

bool RuleSelection::excludes_folder(std::string_view name, std::string_view path) const {
  // exclude_entries drops empty pieces; an empty entry would be a suffix of every path and exclude
  // every folder.
  for (const auto& e : excludes_) {
    if (name == e || path.ends_with(e)) return true;
  }
  return false;
}

bool RuleSelection::out_of_walk(const fs::path& file, const fs::path& watch) const {
  const fs::path rel = file.lexically_relative(watch);
  if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return true;
  fs::path folder = watch;
  std::size_t depth = 0;
  for (const auto& part : rel.parent_path()) {
    folder /= part;
    // Depth counts as in the walk, with `watch` at 0: a file in watch/a/b is tested at depths 1
    // and 2.
    if (++depth > kMaxWalkDepth) return true;
    if (excludes_folder(text::lossy_utf8(part.native()), text::lossy_utf8(folder.native()))) return true;
  }
  return false;
}

RuleSelection::Verdict RuleSelection::judge(const fs::path& file, const std::string& name) const {
  // The hashing comes last, so file contents are read only once name and conditions pass, and an
  // unmatched file is never reported as a duplicate.
  if (!pattern_.matches(name)) return Verdict::passed_over;
  if (!conditions_pass(conditions_, condition_logic_, file)) return Verdict::passed_over;
  if (skip_duplicates_ && duplicate_in_target(file, target_path_, name)) return Verdict::duplicate;
  return Verdict::act;
}

}  // namespace kestrav::rule_engine
