#pragma once
// Which files a rule picks: its name pattern (glob or regular-expression pieces joined by '|')
// and its conditions on size, name and times. Both tests are lenient: a piece that does not
// compile is skipped, an unreadable conditions text means no conditions, an unreadable file
// fails a condition.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/rule_engine/glob.h"
#include "modules/rule_engine/types.h"

namespace re2 {
class RE2;
}

namespace kestrav::rule_engine {

// The pieces of a pattern: split at '|', each trimmed of Unicode white space, empty ones dropped.
std::vector<std::string> pattern_pieces(std::string_view pattern);

// A regular expression compiled with the engine's default options (case-sensitive, UTF-8).
// Answers the engine's description of the fault when it does not compile.
std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_regex(std::string_view expression);
// Whether the expression finds a match anywhere in the text.
bool regex_search(const re2::RE2& re, std::string_view text);

// A rule's name pattern, compiled once for a run, a preview or a watcher. Pieces that do not
// compile are left out; an unknown pattern type matches nothing.
class NamePattern {
 public:
  NamePattern(std::string_view pattern, std::string_view pattern_type);
  bool matches(std::string_view name) const;

 private:
  std::vector<GlobPattern> globs_;
  std::vector<std::shared_ptr<const re2::RE2>> regexes_;
};

// Compiles and tests in one call.
bool pattern_matches(std::string_view name, std::string_view pattern, std::string_view pattern_type);

// The conditions stored in a rule's `conditions` text; empty when the text is empty or
// unreadable in any part.
std::vector<FileCondition> parse_conditions(std::string_view conditions);

// Whether one condition holds for the file at `path` (links followed).
bool evaluate_condition(const FileCondition& condition, const std::filesystem::path& path);

// Whether the file passes the list: all of them, or any of them when `logic` is exactly "or".
bool conditions_pass(const std::vector<FileCondition>& conditions, std::string_view logic,
                     const std::filesystem::path& path);

// A path's last component as text, invalid UTF-8 replaced; absent when the path has none.
std::optional<std::string> file_name_text(std::string_view path);
inline std::optional<std::string> file_name_text(const std::string& path) {
  return file_name_text(std::string_view(path));
}
inline std::optional<std::string> file_name_text(const std::filesystem::path& path) {
  return file_name_text(std::string_view(path.native()));
}

// A text read as an unsigned decimal number: digits only, an optional leading '+', 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

}  // namespace kestrav::rule_engine
