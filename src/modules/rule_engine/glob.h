#pragma once
// Glob patterns of the classic syntax, matched against whole file names:
//   ?        one character (a code point), '/' and '\' and a leading dot included
//   *        any run of characters, separators and a leading dot included
//   **       any run of path components; only as a whole component ("**/" may match nothing)
//   [abc]    one character of the set, ranges such as [a-z]; [!abc] its complement
// Matching is case-sensitive. A pattern that does not compile answers its error as
// "Pattern syntax error near position {}: {}" with the character position of the fault.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kestrav::rule_engine {

class GlobPattern {
 public:
  static std::expected<GlobPattern, std::string> compile(std::string_view pattern);

  // Whether the pattern matches the whole text (UTF-8).
  bool matches(std::string_view text) const;

  enum class Kind { Char, AnyChar, AnySequence, AnyRecursive, AnyWithin, AnyExcept };
  struct Spec {
    char32_t lo;
    char32_t hi;  // equal to lo for a single character
  };
  struct Token {
    Kind kind;
    char32_t c = 0;
    std::vector<Spec> specs;
  };

 private:
  std::vector<Token> tokens_;
};

}  // namespace kestrav::rule_engine
