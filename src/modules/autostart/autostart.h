#pragma once
// Start at logon and the elevated restart.
//
// Start at logon is an XDG autostart entry, Kestrav.desktop, whose Exec is the running
// executable. The elevated restart starts a new copy through pkexec and ends this one once the
// new copy has been started.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/command.h"
#include "platform/elevation.h"
#include "platform/process.h"

namespace kestrav::autostart {

inline constexpr std::string_view kEntryName = "Kestrav";

// Failure texts.
inline constexpr std::string_view kExePathFailed = "Failed to get exe path: {}";
inline constexpr std::string_view kOpenKeyFailed = "Failed to open registry key: {}";
inline constexpr std::string_view kSetValueFailed = "Failed to set registry value: {}";
inline constexpr std::string_view kElevateFailed = "Failed to elevate: {}";

// Bytes of a path as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string path_text(std::string_view bytes);

using EnvLookup = platform::EnvLookup;

// The argument vector of the elevated start (platform::elevated_argv with the executable alone).
// Fails when the path cannot travel through env (it holds '=').
std::expected<std::vector<std::string>, std::string> elevated_argv(const std::string& exe, const EnvLookup& env);

// Starts the elevated copy through `spawner`. Answers the error text when the start failed;
// on success the caller ends this process.
std::expected<void, std::string> start_elevated(const platform::Spawner& spawner, const EnvLookup& env);

// Command handlers.
Result autostart_enable(dispatch::Call& call);
Result autostart_disable(dispatch::Call& call);
Result autostart_is_enabled(dispatch::Call& call);
Result restart_elevated(dispatch::Call& call);

}  // namespace kestrav::autostart
