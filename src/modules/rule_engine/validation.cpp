/*
 * Accepts or refuses a rule's fields; a refusal carries the message text, and the first failed
 * check decides which one. validate_rule_request needs only the request itself, while
 * check_rule_cycle also reads the stored copy and move rules and searches them as a graph of
 * folders. Paths are compared as text throughout, so links in them are not followed.
 */
#include "modules/rule_engine/validation.h"

#include <sqlite3.h>

#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "modules/rule_engine/glob.h"
#include "modules/rule_engine/messages.h"
#include "modules/rule_engine/patterns.h"
#include "platform/text_case.h"
#include "text/trim.h"

namespace kestrav::rule_engine {
namespace {

// A path of separators alone becomes empty: "/" yields "", which the containment checks below rely
// on.
std::string_view strip_trailing_separators(std::string_view s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  return s;
}

// Whether a component of the path is exactly "..".
bool has_parent_step(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    std::size_t sep = path.find_first_of("/\\", start);
    // Without a further separator the length runs past the end and substr clips it to the last
    // component. "a/../b" is caught, while "a/..b" passes.
    if (path.substr(start, sep - start) == "..") return true;
    if (sep == std::string_view::npos) return false;
    start = sep + 1;
  }
}

// The detail goes in as an argument, not as part of the form, so braces in a user's pattern or
// path stay plain text.
std::unexpected<std::string> refuse(std::string_view form, std::string_view detail) {
  return std::unexpected(fmt::format(fmt::runtime(form), detail));
}

}  // namespace

std::string normalize_rule_path(std::string_view path) {
  std::string s(strip_trailing_separators(path));
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return platform::unicode_lower(s);
}

Check validate_rule_request(std::string_view pattern, std::string_view pattern_type, std::string_view action_type,
                            std::string_view watch_path, std::string_view target_path) {
  const auto pieces = pattern_pieces(pattern);
  if (pieces.empty()) return std::unexpected(std::string(msg::kPatternEmpty));
  if (pattern_type == "glob") {
    // Each piece must compile, so one bad piece refuses the whole pattern.
    for (const auto& piece : pieces) {
      if (auto g = GlobPattern::compile(piece); !g) return refuse(msg::kInvalidGlob, g.error());
    }
  } else if (pattern_type == "regex") {
    for (const auto& piece : pieces) {
      if (auto re = compile_regex(piece); !re) return refuse(msg::kInvalidRegex, re.error());
    }
  } else {
    return refuse(msg::kUnsupportedPatternType, pattern_type);
  }
  if (has_parent_step(watch_path)) return refuse(msg::kPathTraversal, watch_path);
  // A delete has no target, so it leaves before the target checks, but after the watch path has
  // been tested.
  if (action_type == "delete") return {};
  if (action_type != "copy" && action_type != "move") return refuse(msg::kUnsupportedAction, action_type);
  if (text::trim_unicode_space(target_path).empty()) return std::unexpected(std::string(msg::kTargetRequired));
  if (has_parent_step(target_path)) return refuse(msg::kPathTraversal, target_path);
  const std::string w = normalize_rule_path(watch_path);
  const std::string t = normalize_rule_path(target_path);
  // The added "/" keeps siblings apart: with w "/data/in", t "/data/in/old" is refused but
  // "/data/inbox" is not. A target of "/" has become "", so the next line refuses it for any w
  // that starts with "/".
  if (t == w || t.starts_with(w + "/")) return std::unexpected(std::string(msg::kSourceContainsTarget));
  if (w.starts_with(t + "/")) return std::unexpected(std::string(msg::kTargetContainsSource));
  return {};
}

Check check_rule_cycle(db::Connection& conn, std::string_view watch_path, std::string_view target_path) {
  if (target_path.empty()) return {};
  const std::string w0(strip_trailing_separators(watch_path));
  const std::string t0(strip_trailing_separators(target_path));
  if (w0 == t0) return std::unexpected(std::string(msg::kSelfLoop));

  auto stmt = conn.prepare(
      "SELECT watch_path, target_path FROM rules WHERE action_type IN ('copy','move') AND "
      "target_path != ''");
  if (!stmt) return refuse(msg::kQueryRulesFailed, stmt.error().text());
  std::map<std::string, std::vector<std::string>> edges;
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      if (first) return refuse(msg::kReadRulesFailed, row.error().text());
      break;
    }
    if (!*row) break;
    if (stmt->column_type(0) != SQLITE_TEXT || stmt->column_type(1) != SQLITE_TEXT) continue;
    // Keys and values are stripped like w0 and t0 so that lookups meet; one folder may feed
    // several targets, hence the list.
    edges[std::string(strip_trailing_separators(stmt->column_text(0)))].emplace_back(
        strip_trailing_separators(stmt->column_text(1)));
  }
  edges[w0].push_back(t0);

  // Depth-first search from the new target for a way back to the watch folder. With B to C and C
  // to A stored, a new rule A to B visits B, C, then A, and is refused.
  std::vector<std::string> stack{t0};
  std::set<std::string> visited;
  while (!stack.empty()) {
    std::string node = std::move(stack.back());
    stack.pop_back();
    if (node == w0) {
      return std::unexpected(fmt::format(fmt::runtime(msg::kCycle), target_path, watch_path));
    }
    // Stored rules may loop among themselves without touching w0; expanding each folder once makes
    // the search end.
    if (!visited.insert(node).second) continue;
    auto it = edges.find(node);
    if (it == edges.end()) continue;
    for (const auto& next : it->second) stack.push_back(next);
  }
  return {};
}

}  // namespace kestrav::rule_engine
