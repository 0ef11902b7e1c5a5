#pragma once
// The quick launcher's records.

#include <cstdint>
#include <optional>
#include <string>

namespace kestrav::quick_launcher {

// One launcher entry: a row of launcher_entries with its computed members.
struct LauncherEntry {
  std::string id;
  std::string path;
  std::string name;
  std::string entry_type;  // "file", "program", "command" or "url"
  std::int64_t use_count = 0;
  std::int64_t last_used = 0;
  bool pinned = false;
  bool is_valid = false;  // computed by is_entry_target_valid, never stored
  bool run_as_admin = false;
  std::int64_t schedule_secs = 0;
  std::string schedule_time;
  std::string tag;
  bool enabled = true;
  std::optional<std::int64_t> next_run;  // only the listing fills it

  bool has_schedule() const { return schedule_secs > 0 || !schedule_time.empty(); }
};

}  // namespace kestrav::quick_launcher
