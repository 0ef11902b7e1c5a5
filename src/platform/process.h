#pragma once
// Starting other programs, and the running program's own executable.
//
// Programs are always started from an argument vector; no command line is ever handed to a
// shell. Callers that start a program take a Spawner so that tests can record what would have
// run instead of running it.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kestrav::platform {

// The full path of the running executable (/proc/self/exe), or the system's error text.
std::expected<std::filesystem::path, std::string> current_exe();

// Starts argv[0] (looked up in PATH when it holds no slash) with the given arguments and this
// process's environment and standard handles, without waiting for it. The child starts with
// an empty signal mask and default signal actions, and inherits no other descriptors.
// Fails with the system's error text ("No such file or directory (os error 2)"); an argument
// holding a NUL byte, which could not reach the program whole, fails with EINVAL's text.
using Spawner = std::function<std::expected<void, std::string>(const std::vector<std::string>& argv)>;

struct SpawnOptions {
  // The child leads a session of its own (setsid), so that signals from this process's
  // terminal (Ctrl+C, the terminal closing) do not reach it.
  bool new_session = false;
};

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv, SpawnOptions options = {});

// The spawner that really starts processes.
Spawner system_spawner(SpawnOptions options = {});

// "{message} (os error {code})" for an errno value.
std::string os_error_text(int code);

}  // namespace kestrav::platform
