#pragma once
// Starting an entry's target. Every start is one program from an argument vector, never waited
// for: "url" opens through xdg-open; "file" and "program" run the file itself when it is a
// regular file we may execute and open through xdg-open otherwise; "command" runs its text
// with /bin/sh -c. Elevated starts go through pkexec.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "modules/quick_launcher/types.h"
#include "platform/elevation.h"
#include "platform/process.h"

namespace kestrav::quick_launcher {

// What starting an entry runs, and the text that wraps the spawner's failure.
struct LaunchPlan {
  std::vector<std::string> argv;
  std::string_view failure_form;
  // Set when the target itself is run: if the system finds it is no program after all
  // (ENOEXEC), it is opened with xdg-open instead.
  std::vector<std::string> open_instead;
};

// The plan for an entry, or the refusal that starts nothing ("INVALID_URL: {}",
// "PATH_NOT_FOUND: {}", "不支持的条目类型: {}", or an elevated start that cannot be built).
std::expected<LaunchPlan, std::string> plan_launch(const LauncherEntry& entry, const platform::EnvLookup& env);

// Starts the entry's target through the launcher's spawner. Touches neither the database nor
// the activity log; callable from any thread.
std::expected<void, std::string> launch_entry(const LauncherEntry& entry);

// Replaces the spawner every launch goes through (an empty one restores the system's, which
// starts each program in a session of its own).
void set_launcher_spawner(platform::Spawner spawner);

}  // namespace kestrav::quick_launcher
