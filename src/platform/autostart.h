#pragma once
// Start at logon: an XDG autostart entry (freedesktop Desktop Application Autostart
// Specification) named Kestrav.desktop in $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrav::platform {

// Why an autostart call failed: the folder could not be had, or the entry could not be written.
struct AutostartError {
  enum class Kind { Folder, Write };
  Kind kind;
  std::string message;
};

// The autostart folder: $XDG_CONFIG_HOME/autostart when that is an absolute path, else
// $HOME/.config/autostart (HOME from the password database when unset). Empty when neither
// can be had.
std::expected<std::filesystem::path, std::string> autostart_dir();

// One argument of an Exec key, quoted by the Desktop Entry rules and escaped as a string value:
// plain arguments stay as they are; one with a reserved character (or an empty one) goes in
// double quotes with `"`, '`', '$' and '\' escaped; '%' becomes "%%"; then the string-value
// escapes apply ('\' doubled, newline, tab and carriage return as \n, \t, \r).
std::string desktop_exec_arg(std::string_view arg);

// The whole Kestrav.desktop text for an entry that starts `command` (one argument, UTF-8).
std::string autostart_entry_text(std::string_view command);

// Writes the entry `name`.desktop: the folder is created when missing, the text goes to a
// temporary file beside the entry, which then replaces the entry at once.
std::expected<void, AutostartError> write_autostart_entry(std::string_view name, std::string_view command);

// Removes the entry. An entry that is not there is no failure; only a folder that cannot be
// resolved is one.
std::expected<void, AutostartError> remove_autostart_entry(std::string_view name);

// Whether the entry is there: a regular file that can be read.
bool autostart_entry_present(std::string_view name);

}  // namespace kestrav::platform
