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
#include "runtime/registry.h"

namespace kestrav::quick_launcher {

using TimerTask = runtime::AbortHandle;
template <class V>
using Registry = runtime::Registry<V>;
using SharedFlag = runtime::SharedFlag;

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
