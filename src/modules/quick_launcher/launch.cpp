/*
 * Starts an entry in two stages: plan_launch picks the argument vector and failure text without
 * starting anything, then launch_entry runs it through the current spawner. The spawner can be
 * replaced at run time and is shared by all threads, so a mutex guards it.
 */
#include "modules/quick_launcher/launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "modules/quick_launcher/messages.h"

namespace kestrav::quick_launcher {
namespace {

std::string fill(std::string_view form, std::string_view detail) { return fmt::format(fmt::runtime(form), detail); }

std::mutex& spawner_mu() {
  static std::mutex mu;
  return mu;
}
platform::Spawner& spawner_slot() {
  static platform::Spawner s;
  return s;
}

// Returns a copy, so the lock is released before the program is started and a slow start does not
// block set_launcher_spawner.
platform::Spawner current_spawner() {
  std::lock_guard lock(spawner_mu());
  if (spawner_slot()) return spawner_slot();
  return platform::system_spawner(platform::SpawnOptions{.new_session = true});
}

bool is_url(std::string_view path) {
  return path.starts_with("http://") || path.starts_with("https://") || path.starts_with("ftp://");
}

// A relative target as an argument that cannot be mistaken for an option ("-x") or, for a name
// without a folder, looked up in PATH instead of the working folder.
std::string as_argument(const std::string& path) {
  // "tool" becomes "./tool" and "-x/run" becomes "./-x/run"; "bin/tool" and absolute paths pass
  // unchanged.
  if (!path.empty() && path.front() != '/' && (path.front() == '-' || path.find('/') == std::string::npos)) {
    return "./" + path;
  }
  return path;
}

// The target as an absolute path (pkexec starts in root's home folder).
std::string absolute_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // Without a readable working folder the path stays relative.
  if (ec) return path;
  return (cwd / path).string();
}

// The spawner reports failures as text, so the match is made against the system's own wording for
// the two codes.
bool is_permission_error(const std::string& text) {
  return text == platform::os_error_text(EACCES) || text == platform::os_error_text(EPERM);
}

}  // namespace

std::expected<LaunchPlan, std::string> plan_launch(const LauncherEntry& entry, const platform::EnvLookup& env) {
  const std::string& path = entry.path;
  if (entry.entry_type == "url") {
    if (!is_url(path)) return std::unexpected(fill(kInvalidUrl, path));
    return LaunchPlan{{"xdg-open", path}, kOpenUrlFailed, {}};
  }
  if (entry.entry_type == "file" || entry.entry_type == "program") {
    struct stat st {};
    // The NUL test comes first because c_str() would end at that byte and stat would check a
    // different, shorter path.
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) {
      return std::unexpected(fill(kPathNotFound, path));
    }
    // Folders fail the regular-file test and so are opened through xdg-open, even though their
    // execute bit is usually set.
    const bool runs_itself = S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    if (entry.run_as_admin) {
      std::string target = absolute_path(path);
      std::vector<std::string> command =
          runs_itself ? std::vector<std::string>{target} : std::vector<std::string>{"xdg-open", target};
      auto argv = platform::elevated_argv(command, env);
      if (!argv) return std::unexpected(fill(kAdminStartFailed, argv.error()));
      return LaunchPlan{std::move(*argv), kAdminStartFailed, {}};
    }
    std::string target = as_argument(path);
    // Only this plan fills open_instead, since it alone runs the target directly and without
    // elevation.
    if (runs_itself) return LaunchPlan{{target}, kStartFailed, {"xdg-open", target}};
    return LaunchPlan{{"xdg-open", target}, kStartFailed, {}};
  }
  if (entry.entry_type == "command") {
    // The text is one argument to the shell, so quotes, pipes and variables in it are interpreted
    // there.
    std::vector<std::string> command = {"/bin/sh", "-c", path};
    if (!entry.run_as_admin) return LaunchPlan{std::move(command), kCommandFailed, {}};
    auto argv = platform::elevated_argv(command, env);
    if (!argv) return std::unexpected(fill(kAdminCommandFailed, argv.error()));
    return LaunchPlan{std::move(*argv), kAdminCommandFailed, {}};
  }
  return std::unexpected(fill(kUnsupportedType, entry.entry_type));
}

std::expected<void, std::string> launch_entry(const LauncherEntry& entry) {
  auto plan = plan_launch(entry, platform::process_env);
  if (!plan) return std::unexpected(plan.error());
  platform::Spawner spawn = current_spawner();
  auto started = spawn(plan->argv);
  // Only ENOEXEC leads to a second try, such as for a text file marked executable. Its outcome
  // replaces the first, so a later error describes xdg-open's start.
  if (!started && !plan->open_instead.empty() && started.error() == platform::os_error_text(ENOEXEC)) {
    started = spawn(plan->open_instead);
  }
  if (started) return {};
  // Limited to plans with kStartFailed, so URL, command and elevated starts keep their own failure
  // text. The denied message names the entry's path instead of the system's error.
  if (plan->failure_form == kStartFailed && is_permission_error(started.error())) {
    return std::unexpected(fill(kStartDenied, entry.path));
  }
  return std::unexpected(fill(plan->failure_form, started.error()));
}

void set_launcher_spawner(platform::Spawner spawner) {
  std::lock_guard lock(spawner_mu());
  spawner_slot() = std::move(spawner);
}

}  // namespace kestrav::quick_launcher
