/*
 * Converts accelerator text to a set of modifier bits plus one canonical key name, and back again.
 * Parsing cuts the text at each '+': the last part has to name a key and the parts before it
 * modifiers, each looked up in a table without regard to case. Different spellings of one
 * combination therefore end in equal values, which lets callers compare accelerators with ==.
 * Writing a parsed accelerator out and parsing the result gives the same value.
 */
#include "modules/global_hotkey/accelerator.h"

#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kestrav::global_hotkey {
namespace {

// The casts to unsigned char are needed because std::tolower is undefined for a negative char,
// which a byte above 0x7F can be.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The result is a view into the caller's characters, so it lasts only as long as they do. Text of
// blanks alone comes back empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct ModifierName {
  std::string_view name;
  Modifier modifier;
};

// Names are compared whole, so "CommandOrControl" cannot be taken for "Command", and the order of
// rows does not matter. Note the split: "Cmd" alone is Super, while "CmdOrCtrl" is Control.
constexpr std::array kModifierNames = {
    ModifierName{"CommandOrControl", Modifier::Control},
    ModifierName{"CmdOrCtrl", Modifier::Control},
    ModifierName{"CommandOrCtrl", Modifier::Control},
    ModifierName{"CmdOrControl", Modifier::Control},
    ModifierName{"Control", Modifier::Control},
    ModifierName{"Ctrl", Modifier::Control},
    ModifierName{"Shift", Modifier::Shift},
    ModifierName{"Alt", Modifier::Alt},
    ModifierName{"Option", Modifier::Alt},
    ModifierName{"Super", Modifier::Super},
    ModifierName{"Meta", Modifier::Super},
    ModifierName{"Command", Modifier::Super},
    ModifierName{"Cmd", Modifier::Super},
    ModifierName{"Win", Modifier::Super},
};

std::optional<Modifier> modifier_named(std::string_view name) {
  for (const auto& m : kModifierNames) {
    if (iequals(m.name, name)) return m.modifier;
  }
  return std::nullopt;
}

struct KeyName {
  std::string_view name;       // accepted spelling
  std::string_view canonical;  // what Accelerator::key holds
};

// A character with a row here is stored under its name, so "-" and "Minus" give the same key. '+'
// has no row because the parser splits at it; that key is written "Plus".
constexpr std::array kKeyNames = {
    KeyName{"Space", "Space"},
    KeyName{"Enter", "Enter"},
    KeyName{"Return", "Enter"},
    KeyName{"Tab", "Tab"},
    KeyName{"Escape", "Escape"},
    KeyName{"Esc", "Escape"},
    KeyName{"Backspace", "Backspace"},
    KeyName{"Delete", "Delete"},
    KeyName{"Del", "Delete"},
    KeyName{"Insert", "Insert"},
    KeyName{"Ins", "Insert"},
    KeyName{"Home", "Home"},
    KeyName{"End", "End"},
    KeyName{"PageUp", "PageUp"},
    KeyName{"PageDown", "PageDown"},
    KeyName{"Up", "Up"},
    KeyName{"ArrowUp", "Up"},
    KeyName{"Down", "Down"},
    KeyName{"ArrowDown", "Down"},
    KeyName{"Left", "Left"},
    KeyName{"ArrowLeft", "Left"},
    KeyName{"Right", "Right"},
    KeyName{"ArrowRight", "Right"},
    KeyName{"PrintScreen", "PrintScreen"},
    KeyName{"ScrollLock", "ScrollLock"},
    KeyName{"Pause", "Pause"},
    KeyName{"CapsLock", "CapsLock"},
    KeyName{"NumLock", "NumLock"},
    KeyName{"Plus", "Plus"},
    KeyName{"Minus", "Minus"},
    KeyName{"-", "Minus"},
    KeyName{"Equal", "Equal"},
    KeyName{"=", "Equal"},
    KeyName{"Comma", "Comma"},
    KeyName{",", "Comma"},
    KeyName{"Period", "Period"},
    KeyName{".", "Period"},
    KeyName{"Slash", "Slash"},
    KeyName{"/", "Slash"},
    KeyName{"Semicolon", "Semicolon"},
    KeyName{";", "Semicolon"},
    KeyName{"Quote", "Quote"},
    KeyName{"'", "Quote"},
    KeyName{"BracketLeft", "BracketLeft"},
    KeyName{"[", "BracketLeft"},
    KeyName{"BracketRight", "BracketRight"},
    KeyName{"]", "BracketRight"},
    KeyName{"Backslash", "Backslash"},
    KeyName{"\\", "Backslash"},
    KeyName{"Backquote", "Backquote"},
    KeyName{"`", "Backquote"},
    KeyName{"NumpadAdd", "NumpadAdd"},
    KeyName{"NumpadSubtract", "NumpadSubtract"},
    KeyName{"NumpadMultiply", "NumpadMultiply"},
    KeyName{"NumpadDivide", "NumpadDivide"},
    KeyName{"NumpadDecimal", "NumpadDecimal"},
    KeyName{"NumpadEnter", "NumpadEnter"},
};

// Empty text counts as no number, so a bare prefix is not accepted as a numbered key.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The table is searched first, so that "=" becomes "Equal" before the single-character rule below
// could keep it as "=". Nothing is returned for a name that no rule takes.
std::optional<std::string> key_named(std::string_view name) {
  for (const auto& k : kKeyNames) {
    if (iequals(k.name, name)) return std::string(k.canonical);
  }
  auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
  // Letters and digits, also in the browser's code form ("KeyK", "Digit7").
  std::string_view body = name;
  // The exact lengths keep longer names out: "KeyK" is cut to "K" and "Digit7" to "7", while
  // "Digit12" stays whole and matches nothing.
  if (body.size() == 4 && iequals(body.substr(0, 3), "Key") && std::isalpha(static_cast<unsigned char>(body[3]))) {
    body.remove_prefix(3);
  } else if (body.size() == 6 && iequals(body.substr(0, 5), "Digit") && all_digits(body.substr(5))) {
    body.remove_prefix(5);
  }
  if (body.size() == 1) {
    char c = body[0];
    // Letters are stored in upper case, so "k", "K" and "KeyK" compare equal.
    if (std::isalnum(static_cast<unsigned char>(c))) return std::string(1, upper(c));
    if (c > ' ' && c < 0x7F && c != '+') return std::string(1, c);
    return std::nullopt;
  }
  // F1 to F24.
  if (name.size() >= 2 && name.size() <= 3 && (name[0] == 'F' || name[0] == 'f') && all_digits(name.substr(1))) {
    // The length check above leaves one or two digits, so std::stoi can neither throw nor
    // overflow.
    int n = std::stoi(std::string(name.substr(1)));
    // The test on the first digit refuses a leading zero: "F5" and "F24" pass, "F05" and "F25" do
    // not.
    if (n >= 1 && n <= 24 && name[1] != '0') return fmt::format("F{}", n);
    return std::nullopt;
  }
  // Numpad0 to Numpad9.
  if (name.size() == 7 && iequals(name.substr(0, 6), "Numpad") && all_digits(name.substr(6))) {
    return fmt::format("Numpad{}", name[6]);
  }
  return std::nullopt;
}

}  // namespace

// The modifiers come out in this fixed order whatever order they were typed in: "shift+ctrl+k" is
// parsed and written as "Control+Shift+K". Without modifiers the text is the key alone.
std::string Accelerator::text() const {
  std::string out;
  for (auto [m, name] : {std::pair{Modifier::Control, "Control"}, std::pair{Modifier::Shift, "Shift"},
                         std::pair{Modifier::Alt, "Alt"}, std::pair{Modifier::Super, "Super"}}) {
    if (has(m)) {
      out += name;
      out += '+';
    }
  }
  return out + key;
}

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  if (trim(text).empty()) return std::unexpected(std::string("empty accelerator"));
  std::vector<std::string_view> parts;
  // Each round adds one part, so there is at least one and parts.back() below is valid. After a
  // final '+', start equals the text's length, which substr allows, and the last part is empty:
  // "Ctrl+" gives "Ctrl" and "".
  for (std::size_t start = 0;;) {
    auto plus = text.find('+', start);
    parts.push_back(trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  Accelerator acc;
  // Stops before the last part, so "F5" skips the loop. "Ctrl++" splits into "Ctrl", "" and "" and
  // fails here on its second part.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i].empty()) return std::unexpected(fmt::format("empty name before '+' in `{}`", text));
    auto m = modifier_named(parts[i]);
    if (!m) return std::unexpected(fmt::format("unknown modifier `{}`", parts[i]));
    // A modifier named twice sets the same bit again, so "Ctrl+Control+K" equals "Ctrl+K".
    acc.modifiers |= static_cast<unsigned>(*m);
  }
  std::string_view last = parts.back();
  if (last.empty()) return std::unexpected(fmt::format("no key after the last '+' in `{}`", text));
  // Checked before the key lookup so that "Ctrl+Shift" is reported as lacking a key, not as having
  // an unknown one.
  if (modifier_named(last)) return std::unexpected(fmt::format("no key in `{}`: `{}` is a modifier", text, last));
  auto key = key_named(last);
  if (!key) return std::unexpected(fmt::format("unknown key `{}`", last));
  acc.key = std::move(*key);
  return acc;
}

}  // namespace kestrav::global_hotkey
