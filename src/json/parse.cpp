/*
 * Turns text into a Json tree, or into a message with line and column. parse_strict feeds
 * nlohmann's SAX events to Builder, which grows the tree in place. When the parser refuses the
 * text, the partial tree is dropped and SyntaxCheck walks the text again from the start to find
 * the fault as a byte offset, which at_position turns into line and column. If that walk finds
 * nothing, the parser's own offset is used.
 */
#include "json/parse.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace kestrav::json {
namespace {

// SAX builder that mirrors nlohmann's DOM builder but appends object members instead of
// assigning them, so duplicate keys survive.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit Builder(Json& root) : root_(root) {}

  // Answering true tells sax_parse to go on; only parse_error answers false.
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

  // The container is placed empty and filled later through its pointer, so its own pending key is
  // used up before the inner keys overwrite it.
  bool start_object(std::size_t) {
    Json* slot = place(Json::object());
    stack_.push_back(slot);
    return true;
  }
  bool key(string_t& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* slot = place(Json::array());
    stack_.push_back(slot);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    failed_at_ = position;
    return false;
  }

  std::size_t failed_at() const { return failed_at_; }

 private:
  bool put(Json v) {
    place(std::move(v));
    return true;
  }

  // Stores v as the root, as the next array element or under the pending key, and returns where it
  // now lives, so that a container can go on the stack.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    auto& members = parent.get_ref<Json::object_t&>();
    // ordered_map is a vector of pairs; appending keeps a second entry of the same key.
    using Base = std::vector<std::pair<const std::string, Json>>;
    // ordered_map's own emplace looks the key up first and leaves an existing entry alone, so the
    // append has to go through the base class.
    auto& vec = static_cast<Base&>(members);
    vec.emplace_back(std::move(pending_key_), std::move(v));
    return &vec.back().second;
  }

  Json& root_;
  // The open containers, innermost last. Only the innermost one grows, so the vectors that hold
  // the others do not reallocate and these pointers stay valid.
  std::vector<Json*> stack_;
  std::string pending_key_;
  std::size_t failed_at_ = 0;
};

struct SyntaxError {
  // Points at a string literal, so it outlives the SyntaxCheck that made it.
  std::string_view what;
  std::size_t at;  // byte offset
};

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at t[i] (a byte of 0x80 or more), or 0.
std::size_t utf8_sequence(std::string_view t, std::size_t i) {
  // Past the end b gives 0, which is no continuation byte, so a sequence cut off by the end of the
  // text is refused.
  auto b = [&](std::size_t k) { return i + k < t.size() ? static_cast<unsigned char>(t[i + k]) : 0u; };
  unsigned c0 = b(0);
  auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
  if (c0 >= 0xC2 && c0 <= 0xDF) return cont(1) ? 2 : 0;
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    unsigned c1 = b(1);
    // E0 80 80 would be an overlong spelling of a smaller code point, so the second byte starts at
    // A0.
    if (c0 == 0xE0 && c1 < 0xA0) return 0;
    if (c0 == 0xED && c1 > 0x9F) return 0;  // surrogates
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    unsigned c1 = b(1);
    if (c0 == 0xF0 && c1 < 0x90) return 0;
    if (c0 == 0xF4 && c1 > 0x8F) return 0;
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// A small JSON grammar check that runs only on text the parser refused, to say where and why in
// the words the record readers use. Iterative, so deep nesting cannot exhaust the stack.
class SyntaxCheck {
 public:
  explicit SyntaxCheck(std::string_view text) : t_(text) {}

  std::optional<SyntaxError> run() {
    // What may come next. The First states follow an opening bracket, where closing at once is
    // fine; after a comma, Value and Key make the same closing bracket a trailing comma. In `[1,]`
    // the comma sets Value, so the `]` at offset 3 is the fault. After follows a complete value.
    enum class State { Value, FirstValueOrEnd, FirstKeyOrEnd, Key, After };
    State state = State::Value;
    // Each turn consumes at least one byte or returns, so the loop ends.
    for (;;) {
      while (i_ < t_.size() && is_ws(t_[i_])) ++i_;
      bool eof = i_ == t_.size();
      switch (state) {
        case State::Value:
        case State::FirstValueOrEnd: {
          if (eof) return eof_error();
          char c = t_[i_];
          // Value also starts the text and follows a colon. There the top of the stack is not `[`,
          // so a `]` goes on to scalar, which answers "expected value".
          if (c == ']' && !stack_.empty() && stack_.back() == '[') {
            if (state == State::Value) return fail("trailing comma");
            ++i_;
            stack_.pop_back();
            state = State::After;
          } else if (c == '{') {
            ++i_;
            stack_.push_back('{');
            state = State::FirstKeyOrEnd;
          } else if (c == '[') {
            ++i_;
            stack_.push_back('[');
            state = State::FirstValueOrEnd;
          } else {
            if (auto e = scalar()) return e;
            state = State::After;
          }
          break;
        }
        case State::FirstKeyOrEnd:
        case State::Key: {
          if (eof) return fail_at("EOF while parsing an object", t_.size());
          if (t_[i_] == '}') {
            if (state == State::Key) return fail("trailing comma");
            ++i_;
            stack_.pop_back();
            state = State::After;
            break;
          }
          if (t_[i_] != '"') return fail("key must be a string");
          if (auto e = string()) return e;
          while (i_ < t_.size() && is_ws(t_[i_])) ++i_;
          if (i_ == t_.size()) return fail_at("EOF while parsing an object", t_.size());
          if (t_[i_] != ':') return fail("expected `:`");
          ++i_;
          state = State::Value;
          break;
        }
        case State::After: {
          // An empty stack means that the top-level value is complete, so only whitespace may
          // remain.
          if (stack_.empty()) {
            if (eof) return std::nullopt;
            return fail("trailing characters");
          }
          if (eof) return eof_error();
          char close = stack_.back() == '[' ? ']' : '}';
          if (t_[i_] == ',') {
            ++i_;
            state = close == ']' ? State::Value : State::Key;
          } else if (t_[i_] == close) {
            ++i_;
            stack_.pop_back();
          } else {
            return fail(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
          }
          break;
        }
      }
    }
  }

 private:
  std::optional<SyntaxError> fail(std::string_view what) const { return SyntaxError{what, i_}; }
  std::optional<SyntaxError> fail_at(std::string_view what, std::size_t at) const { return SyntaxError{what, at}; }
  std::optional<SyntaxError> eof_error() const {
    // The message follows the innermost open container: `[1` gives the list one, empty text the
    // value one.
    if (stack_.empty()) return fail_at("EOF while parsing a value", t_.size());
    return fail_at(stack_.back() == '[' ? "EOF while parsing a list" : "EOF while parsing an object", t_.size());
  }

  std::optional<SyntaxError> scalar() {
    char c = t_[i_];
    if (c == '"') return string();
    if (c == '-' || is_digit(c)) return number();
    for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
      if (c != word[0]) continue;
      std::size_t n = 0;
      while (n < word.size() && i_ + n < t_.size() && t_[i_ + n] == word[n]) ++n;
      if (n == word.size()) {
        i_ += n;
        return std::nullopt;
      }
      // `tru` ends too early, while `trux` is faulted at offset 3, the first byte that differs.
      if (i_ + n == t_.size()) return fail_at("EOF while parsing a value", t_.size());
      return fail_at("expected ident", i_ + n);
    }
    return fail("expected value");
  }

  // Checks the form only, not the range. The caller has seen a minus sign or a digit at i_.
  std::optional<SyntaxError> number() {
    auto digits = [&] {
      std::size_t start = i_;
      while (i_ < t_.size() && is_digit(t_[i_])) ++i_;
      return i_ - start;
    };
    if (t_[i_] == '-') ++i_;
    if (i_ == t_.size()) return fail_at("EOF while parsing a value", t_.size());
    if (t_[i_] == '0') {
      // A leading zero stands alone: in `01` the number ends here, and run refuses the 1 as
      // trailing characters.
      ++i_;
    } else if (digits() == 0) {
      return fail("invalid number");
    }
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      if (i_ == t_.size()) return fail_at("EOF while parsing a value", t_.size());
      if (digits() == 0) return fail("invalid number");
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (i_ == t_.size()) return fail_at("EOF while parsing a value", t_.size());
      if (digits() == 0) return fail("invalid number");
    }
    return std::nullopt;
  }

  // Reads \uXXXX at t_[i_] (the backslash); answers the code unit or an error.
  std::expected<unsigned, SyntaxError> unicode_escape() {
    i_ += 2;
    unsigned v = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      if (i_ == t_.size()) return std::unexpected(SyntaxError{"EOF while parsing a string", t_.size()});
      int h = hex_value(t_[i_]);
      if (h < 0) return std::unexpected(SyntaxError{"invalid escape", i_});
      // For the digits 00e9, v goes 0, 0, 14, 233.
      v = v * 16 + static_cast<unsigned>(h);
    }
    return v;
  }

  std::optional<SyntaxError> string() {
    ++i_;  // the opening quote
    for (;;) {
      if (i_ == t_.size()) return fail_at("EOF while parsing a string", t_.size());
      // Unsigned, because as a signed char the bytes from 0x80 on would compare below 0x20.
      auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return std::nullopt;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        std::size_t n = utf8_sequence(t_, i_);
        if (n == 0) return fail("invalid UTF-8");
        i_ += n;
        continue;
      }
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (i_ + 1 == t_.size()) return fail_at("EOF while parsing a string", t_.size());
      char e = t_[i_ + 1];
      if (e != 'u') {
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return fail_at("invalid escape", i_ + 1);
        i_ += 2;
        continue;
      }
      // unicode_escape moves i_, so the start is kept for the surrogate errors.
      std::size_t at = i_;
      auto unit = unicode_escape();
      if (!unit) return unit.error();
      if (*unit >= 0xDC00 && *unit <= 0xDFFF) return fail_at("invalid unicode code point", at);
      // A leading surrogate needs a trailing one right behind it: D83D then DE00 passes. D83D
      // alone is reported at its own backslash, a wrong second escape at the second backslash.
      if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        if (i_ + 1 >= t_.size() || t_[i_] != '\\' || t_[i_ + 1] != 'u') {
          return fail_at("lone leading surrogate in hex escape", at);
        }
        std::size_t low_at = i_;
        auto low = unicode_escape();
        if (!low) return low.error();
        if (*low < 0xDC00 || *low > 0xDFFF) return fail_at("invalid unicode code point", low_at);
      }
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
  // One `[` or `{` for each open container, innermost last; it decides which closing bracket fits.
  std::vector<char> stack_;
};

// "{what} at line {L} column {C}", counting lines from 1 and columns in bytes from 1.
std::string at_position(std::string_view text, std::string_view what, std::size_t at) {
  at = std::min(at, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < at; ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return fmt::format("{} at line {} column {}", what, line, at - line_start + 1);
}

}  // namespace

std::string describe_syntax_error(std::string_view text, std::size_t fallback_offset) {
  if (auto e = SyntaxCheck(text).run()) return at_position(text, e->what, e->at);
  // Reached for text that is sound in grammar but still refused by the parser, such as 1e999,
  // which does not fit a double.
  return at_position(text, "invalid JSON", fallback_offset);
}

std::expected<Json, std::string> parse_strict(std::string_view text) {
  // nlohmann silently skips a byte-order mark, so it has to be caught before the parser runs.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::unexpected(std::string("expected value at line 1 column 1"));
  }
  Json root;
  Builder builder(root);
  // The last argument is strict mode: anything but whitespace after the value is an error.
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  if (!ok) {
    // nlohmann counts the failing byte from 1.
    std::size_t at = builder.failed_at() > 0 ? builder.failed_at() - 1 : 0;
    return std::unexpected(describe_syntax_error(text, at));
  }
  return root;
}

}  // namespace kestrav::json
