/*
 * Builds the command line for a start with administrator rights and starts nothing itself. The
 * result depends only on the command, on the caller's variable lookup (process_env or one of its
 * own) and on whether the cookie file exists.
 */
#include "platform/elevation.h"

#include <filesystem>

#include <fmt/format.h>

#include "platform/paths.h"
#include "text/utf8.h"

namespace kestrav::platform {

std::optional<std::string> process_env(std::string_view name) { return env(std::string(name).c_str()); }

std::expected<std::vector<std::string>, std::string> elevated_argv(const std::vector<std::string>& command,
                                                                   const EnvLookup& env) {
  if (command.empty() || command.front().empty()) return std::unexpected(std::string("no program to start"));
  // env takes every leading NAME=VALUE argument as an assignment, so a program path with '=' in
  // it would be swallowed instead of started.
  if (command.front().find('=') != std::string::npos) {
    return std::unexpected(fmt::format("the program path cannot be passed to pkexec because it holds '=': {}",
                                       text::lossy_utf8(command.front())));
  }
  std::vector<std::string> argv = {"pkexec", "/usr/bin/env"};
  for (std::string_view name : kElevatedVariables) {
    std::optional<std::string> value = env(name);
    if (!value && name == "XAUTHORITY") {
      if (auto home = env("HOME")) {
        std::error_code ec;
        std::filesystem::path cookie = std::filesystem::path(*home) / ".Xauthority";
        // With the error code, a home folder that cannot be read leaves the variable out instead
        // of throwing.
        if (std::filesystem::is_regular_file(cookie, ec)) value = cookie.string();
      }
    }
    // Each pair is one argument of its own, so blanks in a value need no quoting.
    if (value) argv.push_back(fmt::format("{}={}", name, *value));
  }
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

}  // namespace kestrav::platform
