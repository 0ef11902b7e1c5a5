/*
 * Starts an elevated copy of the running executable in three steps: find its path, build the
 * argument vector, hand that to the spawner. The first failing step ends the start, and ending
 * this process is left to the caller.
 */
#include <fmt/format.h>

#include "modules/autostart/autostart.h"

namespace kestrav::autostart {

std::expected<std::vector<std::string>, std::string> elevated_argv(const std::string& exe, const EnvLookup& env) {
  // Only the executable is passed on, none of this process's own arguments.
  return platform::elevated_argv({exe}, env);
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
