/*
 * Turns a glob into a flat token list and matches it by backtracking over code points, not bytes.
 * compile() and matches() both pass their input through decode(), so one ? takes one whole
 * character and error positions count characters. matches() hands the tokens to match_from(),
 * which calls itself for what follows a star and uses a three-way outcome to stop hopeless retries
 * early.
 */
#include "modules/rule_engine/glob.h"

#include <optional>

#include <fmt/format.h>

#include "modules/rule_engine/messages.h"

namespace kestrav::rule_engine {
namespace {

using Kind = GlobPattern::Kind;
using Token = GlobPattern::Token;
using Spec = GlobPattern::Spec;

// UTF-8 to code points; an invalid byte stands for itself as U+FFFD.
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    bool ok = len > 0 && i + len <= s.size();
    char32_t c = len == 1 ? b0 : (b0 & (0x3F >> (len - 1)));
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      // Each continuation byte adds six bits: E4 B8 AD starts as 4, becomes 0x138, then 0x4E2D.
      c = (c << 6) | (b & 0x3F);
    }
    if (!ok) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(c);
    i += len;
  }
  return out;
}

bool is_separator(char32_t c) { return c == U'/' || c == U'\\'; }

std::vector<Spec> parse_specs(const std::u32string& s, std::size_t from, std::size_t to) {
  std::vector<Spec> out;
  std::size_t i = from;
  while (i < to) {
    // Three characters must remain before `to`, which also keeps s[i + 1] in bounds; in [a-] the
    // hyphen is therefore an ordinary member.
    if (i + 3 <= to && s[i + 1] == U'-') {
      out.push_back({s[i], s[i + 2]});
      i += 3;
    } else {
      out.push_back({s[i], s[i]});
      ++i;
    }
  }
  return out;
}

// The index of the first "]" at or after `from`.
std::optional<std::size_t> closing_bracket(const std::u32string& s, std::size_t from) {
  for (std::size_t j = from; j < s.size(); ++j) {
    if (s[j] == U']') return j;
  }
  return std::nullopt;
}

bool in_specs(const std::vector<Spec>& specs, char32_t c) {
  for (const auto& s : specs) {
    if (s.lo <= c && c <= s.hi) return true;
  }
  return false;
}

// SubMismatch means an enclosing star may still succeed by taking more text; EntireMismatch means
// the text ran out first, so longer runs cannot help.
enum class Outcome { Match, SubMismatch, EntireMismatch };

Outcome match_from(const std::vector<Token>& tokens, std::size_t ti, const std::u32string& text, std::size_t pos,
                   bool follows_separator) {
  for (; ti < tokens.size(); ++ti) {
    const Token& t = tokens[ti];
    if (t.kind == Kind::AnySequence || t.kind == Kind::AnyRecursive) {
      auto m = match_from(tokens, ti + 1, text, pos, follows_separator);
      // Match and EntireMismatch both end the search, through the outer stars as well. For a*c on
      // abd, c fails at b and at d, then finds no text left, and the whole match is given up.
      if (m != Outcome::SubMismatch) return m;
      while (pos < text.size()) {
        char32_t c = text[pos++];
        follows_separator = is_separator(c);
        if (t.kind == Kind::AnyRecursive && !follows_separator) continue;
        m = match_from(tokens, ti + 1, text, pos, follows_separator);
        if (m != Outcome::SubMismatch) return m;
      }
      // The text is used up: the remaining tokens decide, as for any other token.
      continue;
    }
    if (pos >= text.size()) return Outcome::EntireMismatch;
    char32_t c = text[pos++];
    bool ok = false;
    switch (t.kind) {
      case Kind::AnyChar:
        ok = true;
        break;
      case Kind::AnyWithin:
        ok = in_specs(t.specs, c);
        break;
      case Kind::AnyExcept:
        ok = !in_specs(t.specs, c);
        break;
      case Kind::Char:
        ok = c == t.c;
        break;
      default:
        break;
    }
    if (!ok) return Outcome::SubMismatch;
    follows_separator = is_separator(c);
  }
  // Leftover text is only a SubMismatch, since an earlier star could absorb it.
  return pos == text.size() ? Outcome::Match : Outcome::SubMismatch;
}

}  // namespace

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view pattern) {
  const std::u32string chars = decode(pattern);
  auto error = [](std::size_t pos, std::string_view reason) {
    return std::unexpected(fmt::format(fmt::runtime(msg::kGlobSyntax), pos, reason));
  };
  GlobPattern out;
  auto& tokens = out.tokens_;
  std::size_t i = 0;
  while (i < chars.size()) {
    const char32_t c = chars[i];
    if (c == U'?') {
      tokens.push_back({Kind::AnyChar, 0, {}});
      ++i;
    } else if (c == U'*') {
      const std::size_t old = i;
      while (i < chars.size() && chars[i] == U'*') ++i;
      const std::size_t count = i - old;
      if (count > 2) return error(old + 2, msg::kGlobWildcards);
      if (count == 2) {
        // "**" stands alone between separators or the ends of the pattern.
        if (old == 0 || is_separator(chars[old - 1])) {
          if (i < chars.size() && is_separator(chars[i])) {
            ++i;
          } else if (i != chars.size()) {
            return error(i, msg::kGlobRecursive);
          }
        } else {
          return error(old - 1, msg::kGlobRecursive);
        }
        if (!(tokens.size() > 1 && tokens.back().kind == Kind::AnyRecursive))
          tokens.push_back({Kind::AnyRecursive, 0, {}});
      } else {
        tokens.push_back({Kind::AnySequence, 0, {}});
      }
    } else if (c == U'[') {
      // The first member (or the first after "!") is never the closing bracket.
      std::optional<std::size_t> close;
      // The shortest complement is [!x], hence four characters. The search starts at i + 3, so in
      // [!]] the first ] is the excluded member; [!] fails both branches and becomes a range
      // error.
      if (i + 4 <= chars.size() && chars[i + 1] == U'!') {
        close = closing_bracket(chars, i + 3);
        if (close) tokens.push_back({Kind::AnyExcept, 0, parse_specs(chars, i + 2, *close)});
      } else if (i + 3 <= chars.size() && chars[i + 1] != U'!') {
        close = closing_bracket(chars, i + 2);
        if (close) tokens.push_back({Kind::AnyWithin, 0, parse_specs(chars, i + 1, *close)});
      }
      if (!close) return error(i, msg::kGlobRange);
      i = *close + 1;
    } else {
      // A backslash lands here as itself, since there is no escape; a literal star is written [*].
      tokens.push_back({Kind::Char, c, {}});
      ++i;
    }
  }
  return out;
}

bool GlobPattern::matches(std::string_view text) const {
  return match_from(tokens_, 0, decode(text), 0, true) == Outcome::Match;
}

}  // namespace kestrav::rule_engine
