#include <filesystem>

#include <fmt/format.h>

#include "modules/autostart/autostart.h"

namespace kestrav::autostart {

std::expected<std::vector<std::string>, std::string> elevated_argv(const std::string& exe, const EnvLookup& env) {
  // env takes every leading NAME=VALUE argument as an assignment, so a path with '=' in it
  // would be swallowed instead of started.
  if (exe.find('=') != std::string::npos) {
    return std::unexpected(
        fmt::format("the program path cannot be passed to pkexec because it holds '=': {}", path_text(exe)));
  }
  std::vector<std::string> argv = {"pkexec", "/usr/bin/env"};
  for (std::string_view name : kPassedVariables) {
    std::optional<std::string> value = env(name);
    if (!value && name == "XAUTHORITY") {
      if (auto home = env("HOME")) {
        std::error_code ec;
        std::filesystem::path cookie = std::filesystem::path(*home) / ".Xauthority";
        if (std::filesystem::is_regular_file(cookie, ec)) value = cookie.string();
      }
    }
    if (value) argv.push_back(fmt::format("{}={}", name, *value));
  }
  argv.push_back(exe);
  return argv;
}

std::expected<void, std::string> start_elevated(const platform::Spawner& spawner, const EnvLookup& env) {
  auto exe = platform::current_exe();
  if (!exe) return std::unexpected(fmt::format(fmt::runtime(kExePathFailed), exe.error()));
  auto argv = elevated_argv(exe->string(), env);
  if (!argv) return std::unexpected(fmt::format(fmt::runtime(kElevateFailed), argv.error()));
  auto started = spawner(*argv);
  if (!started) return std::unexpected(fmt::format(fmt::runtime(kElevateFailed), started.error()));
  return {};
}

}  // namespace kestrav::autostart
