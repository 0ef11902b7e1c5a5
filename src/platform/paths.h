#pragma once
// Where the program keeps its files.

#include <filesystem>
#include <optional>

namespace kestrav::platform {

// The roaming application-data folder: $APPDATA when set, else $XDG_DATA_HOME, else
// ~/.local/share. Empty when none can be resolved.
std::optional<std::filesystem::path> roaming_app_data();

// A non-empty environment variable, if set.
std::optional<std::string> env(const char* name);

}  // namespace kestrav::platform
