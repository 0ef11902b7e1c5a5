#pragma once
// Accelerator texts: modifier names and one key name joined by '+' ("CommandOrControl+Shift+Space",
// "Ctrl+Alt+K", "F5"). Names are matched without regard to case; blanks around a name are
// allowed.
//
// Modifiers: "CommandOrControl", "CmdOrCtrl", "CommandOrCtrl", "CmdOrControl", "Control",
// "Ctrl" (the Control key); "Shift"; "Alt", "Option"; "Super", "Meta", "Command", "Cmd",
// "Win" (the Super/Windows key).
// Keys: letters and digits ("K", "KeyK", "7", "Digit7"), "F1" to "F24", "Space", "Enter"
// ("Return"), "Tab", "Escape" ("Esc"), "Backspace", "Delete" ("Del"), "Insert" ("Ins"), "Home",
// "End", "PageUp", "PageDown", "Up"/"Down"/"Left"/"Right" (also "ArrowUp" and so on),
// "PrintScreen", "ScrollLock", "Pause", "CapsLock", "NumLock", "Plus", the punctuation keys by
// name ("Minus", "Equal", "Comma", "Period", "Slash", "Semicolon", "Quote", "BracketLeft",
// "BracketRight", "Backslash", "Backquote") or as their character, any other printable ASCII
// character but '+', and the keypad's "Numpad0" to "Numpad9", "NumpadAdd", "NumpadSubtract",
// "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter".

#include <expected>
#include <string>
#include <string_view>

namespace kestrav::global_hotkey {

enum class Modifier : unsigned { Control = 1u << 0, Shift = 1u << 1, Alt = 1u << 2, Super = 1u << 3 };

struct Accelerator {
  unsigned modifiers = 0;  // Modifier bits
  std::string key;         // the key's canonical name ("Space", "K", "F5", "Minus", "!")

  bool has(Modifier m) const { return (modifiers & static_cast<unsigned>(m)) != 0; }
  // The canonical text, modifiers first: "Control+Shift+Space".
  std::string text() const;
  bool operator==(const Accelerator&) const = default;
};

// Parses an accelerator text; the error text says what is wrong ("unknown key `Nope`").
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

}  // namespace kestrav::global_hotkey
