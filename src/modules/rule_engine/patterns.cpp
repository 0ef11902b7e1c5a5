/*
 * Decides whether a file fits a rule, by its name and by its conditions. A NamePattern splits and
 * compiles the pattern text once and then tests name after name. Conditions take another path:
 * parse_conditions turns JSON into a list, conditions_pass walks it, and evaluate_condition judges
 * one entry against the path. Nothing is cached between calls, so the clock and the file's times
 * are read again for each condition that needs them.
 */
#include "modules/rule_engine/patterns.h"

#include <chrono>
#include <limits>

#include <re2/re2.h>

#include "json/parse.h"
#include "json/read.h"
#include "platform/file_times.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace kestrav::rule_engine {
namespace {

// Unix seconds now, 0 before 1970.
std::uint64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

// Takes two shapes: an array of two to four strings in the order kind, op, value, value2, or an
// object with those keys. Only value and value2 have a fallback. Whether kind and op are known
// words is not checked here; evaluate_condition answers false for the others.
std::optional<FileCondition> read_condition(const Json& v) {
  if (v.is_array()) {
    if (v.size() < 2 || v.size() > 4) return std::nullopt;
    std::vector<std::string> parts;
    for (const auto& e : v) {
      if (!e.is_string()) return std::nullopt;
      parts.push_back(e.get<std::string>());
    }
    // Fills up the missing trailing values, so that parts[2] and parts[3] exist:
    // ["size","gt","100"] gets an empty value2.
    parts.resize(4);
    return FileCondition{parts[0], parts[1], parts[2], parts[3]};
  }
  if (!v.is_object()) return std::nullopt;
  json::Record r(v, "FileCondition");
  FileCondition c;
  c.kind = r.get<std::string>("kind");
  c.op = r.get<std::string>("op");
  c.value = r.get_or<std::string>("value", "");
  c.value2 = r.get_or<std::string>("value2", "");
  auto done = r.finish(std::move(c));
  if (!done) return std::nullopt;
  return *done;
}

bool time_condition(const FileCondition& c, std::int64_t stamp) {
  const std::uint64_t t = stamp < 0 ? 0 : static_cast<std::uint64_t>(stamp);
  const std::uint64_t now = now_seconds();
  // The test keeps the unsigned subtraction from wrapping. With now at 990 and a stamp of 1000 the
  // age is 0, so a file dated in the future counts as recent.
  const std::uint64_t age = t > now ? 0 : now - t;
  if (c.op == "last_24h") return age <= 86'400;
  if (c.op == "last_7d") return age <= 604'800;
  if (c.op == "last_30d") return age <= 2'592'000;
  if (c.op == "custom") {
    // A bound that is empty or not a number leaves its side open: "" and "1000" accept stamps from
    // 0 to 1000, both ends included.
    const std::uint64_t from = parse_unsigned(c.value).value_or(0);
    const std::uint64_t to = parse_unsigned(c.value2).value_or(std::numeric_limits<std::uint64_t>::max());
    return from <= t && t <= to;
  }
  return false;
}

}  // namespace

std::vector<std::string> pattern_pieces(std::string_view pattern) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t bar = pattern.find('|', start);
    // After the last bar, bar is npos and the count is at least what remains, so substr stops at
    // the end of the text. "*.jpg| |*.png" yields "*.jpg" and "*.png".
    std::string_view piece = text::trim_unicode_space(pattern.substr(start, bar - start));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return pieces;
}

std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_regex(std::string_view expression) {
  RE2::Options options;
  // Keeps RE2 from logging a bad expression; the caller gets the error text instead.
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(expression.data(), expression.size()), options);
  if (!re->ok()) return std::unexpected(re->error());
  return re;
}

bool regex_search(const re2::RE2& re, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

// The split comes before compiling, for regular expressions too: "^a|b$" becomes the two
// expressions "^a" and "b$", and a name needs to match just one of them.
NamePattern::NamePattern(std::string_view pattern, std::string_view pattern_type) {
  const bool glob = pattern_type == "glob";
  const bool regex = pattern_type == "regex";
  if (!glob && !regex) return;
  for (const auto& piece : pattern_pieces(pattern)) {
    if (glob) {
      if (auto g = GlobPattern::compile(piece)) globs_.push_back(std::move(*g));
    } else if (auto re = compile_regex(piece)) {
      regexes_.push_back(std::move(*re));
    }
  }
}

bool NamePattern::matches(std::string_view name) const {
  for (const auto& g : globs_) {
    if (g.matches(name)) return true;
  }
  for (const auto& re : regexes_) {
    if (regex_search(*re, name)) return true;
  }
  return false;
}

// Compiles the pattern on each call; a loop over many names should keep one NamePattern, as the
// preview does.
bool pattern_matches(std::string_view name, std::string_view pattern, std::string_view pattern_type) {
  return NamePattern(pattern, pattern_type).matches(name);
}

// All or nothing: one unreadable element empties the whole list, and conditions_pass accepts a
// file when the list is empty.
std::vector<FileCondition> parse_conditions(std::string_view conditions) {
  if (conditions.empty()) return {};
  auto doc = json::parse_strict(conditions);
  if (!doc || !doc->is_array()) return {};
  std::vector<FileCondition> out;
  for (const auto& element : *doc) {
    auto c = read_condition(element);
    if (!c) return {};
    out.push_back(std::move(*c));
  }
  return out;
}

// Name conditions are answered from the path alone. An unknown kind is turned away before the file
// is looked up, so only size and time conditions touch the file system.
bool evaluate_condition(const FileCondition& c, const std::filesystem::path& path) {
  if (c.kind == "filename") {
    auto name = file_name_text(path);
    if (!name) return false;
    if (c.op == "contains") return name->find(c.value) != std::string::npos;
    if (c.op == "starts_with") return name->starts_with(c.value);
    if (c.op == "ends_with") return name->ends_with(c.value);
    if (c.op == "regex") {
      auto re = compile_regex(c.value);
      return re && regex_search(**re, *name);
    }
    return false;
  }
  const bool size = c.kind == "size";
  const bool timed = c.kind == "time_created" || c.kind == "time_modified" || c.kind == "time_accessed";
  if (!size && !timed) return false;
  auto st = platform::file_times(path);
  if (!st) return false;
  if (size) {
    // An unreadable bound counts as 0, so "gt" then accepts files of at least one byte and "lt"
    // accepts none.
    const std::uint64_t lo = parse_unsigned(c.value).value_or(0);
    if (c.op == "gt") return st->size > lo;
    if (c.op == "lt") return st->size < lo;
    if (c.op == "between") {
      if (st->size < lo) return false;
      // Both ends are included: 100 to 200 accepts 100 and 200. Without a readable upper bound
      // there is no upper limit.
      auto hi = parse_unsigned(c.value2);
      return !hi || st->size <= *hi;
    }
    return false;
  }
  if (c.kind == "time_created") {
    // A file system without birth times cannot say when the file was made.
    if (!st->created) return false;
    return time_condition(c, *st->created);
  }
  return time_condition(c, c.kind == "time_modified" ? st->modified : st->accessed);
}

bool conditions_pass(const std::vector<FileCondition>& conditions, std::string_view logic,
                     const std::filesystem::path& path) {
  // Needed for "or", whose loop would answer false for an empty list. Below, both loops stop at
  // the first condition that settles the answer.
  if (conditions.empty()) return true;
  if (logic == "or") {
    for (const auto& c : conditions) {
      if (evaluate_condition(c, path)) return true;
    }
    return false;
  }
  for (const auto& c : conditions) {
    if (!evaluate_condition(c, path)) return false;
  }
  return true;
}

// Trailing slashes are ignored: "/a/b//" is cut to "/a/b" and gives "b", while "/" has nothing
// left and gives no name.
std::optional<std::string> file_name_text(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0 && s[end - 1] == '/') --end;
  if (end == 0) return std::nullopt;
  // The character at end - 1 is not a slash, so this finds the one before the last component, or
  // none for a bare name.
  std::size_t slash = s.rfind('/', end - 1);
  std::string_view name(s.data() + (slash == std::string::npos ? 0 : slash + 1),
                        end - (slash == std::string::npos ? 0 : slash + 1));
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return text::lossy_utf8(name);
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
    // Tests before multiplying, since an unsigned overflow would wrap unnoticed.
    // 18446744073709551615 is accepted; with a last digit of 6 the limit for v drops by one and
    // the number is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

}  // namespace kestrav::rule_engine
