#pragma once
// Starting a program with administrator rights: pkexec, with the user's display and session
// carried through /usr/bin/env (pkexec clears the environment).

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrav::platform {

// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// This process's environment (a variable set to the empty text reads as unset).
std::optional<std::string> process_env(std::string_view name);

// The environment variables that an elevated program needs to reach the user's display and
// session.
inline constexpr std::string_view kElevatedVariables[] = {
    "DISPLAY",          "XAUTHORITY",          "WAYLAND_DISPLAY",          "XDG_RUNTIME_DIR",
    "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "DBUS_SESSION_BUS_ADDRESS", "LANG",
    "LC_ALL",
};

// The argument vector that runs `command` elevated: pkexec, then /usr/bin/env with the passed
// variables that are set (XAUTHORITY falls back to $HOME/.Xauthority when that file exists),
// then `command` as it is. pkexec starts in root's home folder, so relative paths in `command`
// must be made absolute by the caller. Fails when the program, command[0], holds '=': env would
// take it for an assignment instead of starting it.
std::expected<std::vector<std::string>, std::string> elevated_argv(const std::vector<std::string>& command,
                                                                   const EnvLookup& env);

}  // namespace kestrav::platform
