#include "modules/quick_launcher/schedule.h"

namespace kestrav::quick_launcher {

Registry<std::unique_ptr<TimerTask>>& LAUNCHER_SCHEDULES() {
  static Registry<std::unique_ptr<TimerTask>> r;
  return r;
}

Registry<SharedFlag>& LAUNCHER_IN_FLIGHT() {
  static Registry<SharedFlag> r;
  return r;
}

void schedule_launcher_entry(const LauncherEntry& entry, std::shared_ptr<db::Pool>) {
  if (!entry.has_schedule() || !entry.enabled) {
    cancel_launcher_schedule(entry.id);
    return;
  }
  // Arming the timers belongs to the launcher's scheduler; until it exists nothing is armed.
}

void cancel_launcher_schedule(std::string_view id) {
  std::unique_ptr<TimerTask> task;
  {
    auto& r = LAUNCHER_SCHEDULES();
    std::lock_guard lock(r.mu);
    auto it = r.entries.find(std::string(id));
    if (it == r.entries.end()) return;
    task = std::move(it->second);
    r.entries.erase(it);
  }
  if (task) task->abort();
}

void clear_launcher_schedules() {
  std::unordered_map<std::string, std::unique_ptr<TimerTask>> taken;
  {
    auto& r = LAUNCHER_SCHEDULES();
    std::lock_guard lock(r.mu);
    taken.swap(r.entries);
  }
  for (auto& [id, task] : taken) {
    if (task) task->abort();
  }
}

void clear_launcher_in_flight() {
  std::unordered_map<std::string, SharedFlag> taken;
  auto& r = LAUNCHER_IN_FLIGHT();
  std::lock_guard lock(r.mu);
  taken.swap(r.entries);
}

}  // namespace kestrav::quick_launcher
