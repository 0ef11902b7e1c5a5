#pragma once
// Starting other programs, and the running program's own executable.
//
// Programs are always started from an argument vector; no command line is ever handed to a
// shell. Callers that start a program take a Spawner so that tests can record what would have
// run instead of running it.

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// What a program printed on its standard output, when it ran to its end within its time.
struct CapturedRun {
  std::string output;      // empty when the time ran out
  bool timed_out = false;  // the program and everything it started were killed
  int exit_status = -1;    // the exit code, or -1 after a signal or a time-out
};

// Runs argv[0] (looked up in PATH) in a process group of its own, with standard input from
// /dev/null and standard error discarded, and collects its standard output (up to
// `max_output` bytes; the rest is read and dropped). When the program has not ended, or its
// output not closed, within `timeout`, the whole group is killed. Fails only when the program
// cannot be started, with the system's error text.
std::expected<CapturedRun, std::string> run_captured(const std::vector<std::string>& argv,
                                                     std::chrono::milliseconds timeout,
                                                     std::size_t max_output = 16 * 1024 * 1024);

// Raises this process's limit of open descriptors to the most it may have (the soft limit to the
// hard one), for a server that holds many connections; answers the limit now in force.
std::expected<std::uint64_t, std::string> raise_open_file_limit();

// "{message} (os error {code})" for an errno value.
std::string os_error_text(int code);

}  // namespace kestrav::platform
