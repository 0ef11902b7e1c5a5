// The start-at-logon switch and the elevated restart. None of them uses the database or the
// activity log; each runs directly in its command task.

#include <fmt/format.h>

#include "modules/autostart/autostart.h"
#include "platform/autostart.h"
#include "platform/paths.h"

namespace kestrav::autostart {
namespace {

std::string fill(std::string_view form, std::string_view detail) { return fmt::format(fmt::runtime(form), detail); }

// A folder that cannot be had answers as an unopenable key, a failed write as a failed value.
std::string failure_text(const platform::AutostartError& e) {
  auto form = e.kind == platform::AutostartError::Kind::Folder ? kOpenKeyFailed : kSetValueFailed;
  return fill(form, e.message);
}

}  // namespace

Result autostart_enable(dispatch::Call&) {
  auto exe = platform::current_exe();
  if (!exe) return std::unexpected(fill(kExePathFailed, exe.error()));
  auto written = platform::write_autostart_entry(kEntryName, path_text(exe->string()));
  if (!written) return std::unexpected(failure_text(written.error()));
  return Json(nullptr);
}

Result autostart_disable(dispatch::Call&) {
  auto removed = platform::remove_autostart_entry(kEntryName);
  if (!removed) return std::unexpected(failure_text(removed.error()));
  return Json(nullptr);
}

Result autostart_is_enabled(dispatch::Call&) { return Json(platform::autostart_entry_present(kEntryName)); }

Result restart_elevated(dispatch::Call& call) {
  auto started = start_elevated(platform::system_spawner(), platform::process_env);
  if (!started) return std::unexpected(started.error());
  // The new copy is on its way; this one ends as closing its last window would.
  call.app().exit(0);
  return Json(nullptr);
}

}  // namespace kestrav::autostart
