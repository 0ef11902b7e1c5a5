#pragma once
// The quick launcher's schedules: the armed timer tasks and the launches in flight, each a
// process-wide map behind a mutex of its own that the exit hook empties.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "modules/quick_launcher/types.h"
#include "state/db.h"

namespace kestrav::quick_launcher {

// The handle of an entry's timer task on the runtime; abort() asks the task to end and does
// not wait for it.
class TimerTask {
 public:
  virtual ~TimerTask() = default;
  virtual void abort() = 0;
};

template <class V>
struct Registry {
  std::mutex mu;
  std::unordered_map<std::string, V> entries;
};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// Launcher entry id -> the entry's armed timer task.
Registry<std::unique_ptr<TimerTask>>& LAUNCHER_SCHEDULES();
// Launcher entry id -> set while a scheduled launch of the entry runs.
Registry<SharedFlag>& LAUNCHER_IN_FLIGHT();

// Arms the entry's interval or time-of-day schedule, or cancels an armed one when the entry
// has no schedule or is disabled. Returns at once and reports nothing.
void schedule_launcher_entry(const LauncherEntry& entry, std::shared_ptr<db::Pool> db);
// Takes the entry's timer task out of LAUNCHER_SCHEDULES and aborts it.
void cancel_launcher_schedule(std::string_view id);

// Empty the two registries (timer tasks are aborted after the lock is released).
void clear_launcher_schedules();
void clear_launcher_in_flight();

}  // namespace kestrav::quick_launcher
