#pragma once
// The quick launcher's schedules: the armed timer tasks and the launches in flight, each a
// process-wide map behind a mutex of its own that the exit hook empties, the text form of a
// time-of-day schedule and the computation of its next run on the local clock.
//
// Each armed entry has one timer on the runtime's timer context; every launch runs as a job
// on the blocking pool, and the timer is set again when that job returns.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "modules/quick_launcher/types.h"
#include "runtime/registry.h"
#include "state/db.h"
#include "text/schedule_text.h"

namespace kestrav::quick_launcher {

using TimerTask = runtime::AbortHandle;
template <class V>
using Registry = runtime::Registry<V>;
using SharedFlag = runtime::SharedFlag;

// Launcher entry id -> the entry's armed timer task.
Registry<std::unique_ptr<TimerTask>>& LAUNCHER_SCHEDULES();
// Launcher entry id -> set while a scheduled launch of the entry runs.
Registry<SharedFlag>& LAUNCHER_IN_FLIGHT();

// Arms the entry's interval (schedule_secs >= 1, which wins over a time text) or time-of-day
// schedule, replacing the task it had, or cancels an armed one when the entry has no schedule
// or is disabled. The task is registered before this returns, so for one entry the last call
// of this or cancel_launcher_schedule decides. Never fails.
void schedule_launcher_entry(const LauncherEntry& entry, std::shared_ptr<db::Pool> db);
// Takes the entry's timer task out of LAUNCHER_SCHEDULES and aborts it.
void cancel_launcher_schedule(std::string_view id);
// Forgets the entry's running flag (a launch that holds it runs to its end).
void forget_launcher_in_flight(std::string_view id);

// Empty the two registries (timer tasks are aborted after the lock is released).
void clear_launcher_schedules();
void clear_launcher_in_flight();

// One scheduled launch: skipped while another scheduled launch of the entry runs; counts the
// use and writes the "launch" row on success, prints and logs the failure otherwise.
void run_scheduled_launch(const LauncherEntry& entry, const std::shared_ptr<db::Pool>& db);

using LauncherSchedule = text::DaySchedule;
using text::parse_time_of_day;
using text::ScheduleKind;

inline LauncherSchedule parse_launcher_schedule(std::string_view text) { return text::parse_day_schedule(text); }

// The local date and time of day, broken down.
struct LocalNow {
  int year = 1970;
  unsigned month = 1;         // 1-12
  unsigned day = 1;           // 1-31
  unsigned weekday = 4;       // 1 = Monday ... 7 = Sunday
  std::uint32_t seconds = 0;  // since local midnight
  double fraction = 0;        // of the current second, [0, 1)
  std::int64_t unix_seconds = 0;  // the same instant's whole Unix seconds
};

LocalNow local_now();

// Whole seconds from `now` to the schedule's next run, at least 1. Days count 86,400 seconds;
// an unreadable time of day means midnight; a monthly day above 28 runs on the 28th.
std::uint64_t seconds_until_next_run(const LauncherSchedule& schedule, const LocalNow& now);
inline std::uint64_t seconds_until_next_run(const LauncherSchedule& schedule) {
  return seconds_until_next_run(schedule, local_now());
}

// The schedule's next run after `now` in Unix seconds: the target time itself (09:00:00 for
// "D-09:00"), whatever fraction of a second `now` has. Same days and rules as above.
std::int64_t next_run_time(const LauncherSchedule& schedule, const LocalNow& now);

// How long a timer waits from `now` to be at `target`: the rest rounded up to the
// millisecond, so that it never fires before the target; zero once the target is reached.
std::chrono::milliseconds wait_until_run(std::chrono::system_clock::time_point target,
                                         std::chrono::system_clock::time_point now);

}  // namespace kestrav::quick_launcher
