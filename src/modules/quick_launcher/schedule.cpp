#include "modules/quick_launcher/schedule.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "modules/activity_log/activity_log.h"
#include "modules/quick_launcher/launch.h"
#include "modules/quick_launcher/messages.h"
#include "runtime/asio.h"
#include "runtime/runtime.h"

namespace kestrav::quick_launcher {
namespace {

// Longer waits are cut to this (about 31 years): a duration built from a larger count of
// seconds would overflow the clock's nanoseconds.
constexpr std::int64_t kLongestWait = 1'000'000'000;
// How close to a time-of-day run the wait is measured afresh, and the pause after a run.
constexpr std::chrono::seconds kFinalStretch{5};
constexpr std::chrono::seconds kAfterRun{2};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Whole seconds from now to `time` on the day `days` after today (fraction of now dropped).
std::int64_t seconds_to(const LocalNow& now, std::int64_t days, std::uint32_t time) {
  std::int64_t whole = days * 86400 + static_cast<std::int64_t>(time) - static_cast<std::int64_t>(now.seconds);
  return now.fraction > 0 ? whole - 1 : whole;
}

// The day of the next run, counted from today, and its time of day.
struct RunDay {
  std::int64_t days = 0;
  std::uint32_t time = 0;
};

RunDay next_run_day(const LauncherSchedule& schedule, const LocalNow& now) {
  const std::uint32_t time = parse_time_of_day(schedule.time).value_or(0);
  const bool before = now.seconds < time;  // time is whole, so the fraction cannot tip it
  switch (schedule.kind) {
    case ScheduleKind::Daily:
      return {before ? 0 : 1, time};
    case ScheduleKind::Weekly: {
      const std::int64_t w = now.weekday;
      const std::int64_t d = schedule.day;
      if (w < d) return {d - w, time};
      if (w == d && before) return {0, time};
      return {7 - w + d, time};
    }
    case ScheduleKind::Monthly: {
      const unsigned day = std::min<unsigned>(schedule.day, 28);
      const std::int64_t today = days_from_civil(now.year, now.month, now.day);
      std::int64_t target = days_from_civil(now.year, now.month, day);
      if (day < now.day || (day == now.day && !before)) {
        const bool december = now.month == 12;
        target = days_from_civil(december ? now.year + 1 : now.year, december ? 1 : now.month + 1, day);
      }
      return {target - today, time};
    }
  }
  return {0, time};
}

std::chrono::system_clock::time_point unix_time_point(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// One armed entry: its timer, the entry as it was armed and the pool its launches use.
class ScheduleTimer : public std::enable_shared_from_this<ScheduleTimer> {
 public:
  ScheduleTimer(LauncherEntry entry, std::shared_ptr<db::Pool> db)
      : entry_(std::move(entry)), db_(std::move(db)), timer_(runtime::Runtime::get().timers()) {
    if (entry_.schedule_secs < 1) day_ = parse_launcher_schedule(entry_.schedule_time);
  }

  void start() {
    if (day_) {
      approach();
    } else {
      every_interval();
    }
  }

  void abort() {
    std::lock_guard lock(mu_);
    aborted_ = true;
    timer_.cancel();
  }

 private:
  bool aborted() {
    std::lock_guard lock(mu_);
    return aborted_;
  }

  // Waits, then runs `then` on a timer thread, unless the task was aborted meanwhile.
  void wait(std::chrono::milliseconds d, std::function<void()> then) {
    std::lock_guard lock(mu_);
    if (aborted_) return;
    timer_.expires_after(d);
    timer_.async_wait([self = shared_from_this(), then = std::move(then)](const std::error_code& ec) {
      if (ec || self->aborted()) return;
      then();
    });
  }

  // Runs one scheduled launch on the blocking pool; once it has returned, `next` sets the
  // timer again, unless the task was aborted meanwhile.
  void launch_then(std::function<void()> next) {
    auto self = shared_from_this();
    (void)runtime::Runtime::get().blocking().submit([self, next = std::move(next)] {
      run_scheduled_launch(self->entry_, self->db_);
      if (!self->aborted()) next();
    });
  }

  void every_interval() {
    auto self = shared_from_this();
    wait(std::chrono::seconds(std::min(entry_.schedule_secs, kLongestWait)),
         [self] { self->launch_then([self] { self->every_interval(); }); });
  }

  // Towards the next run: the wait stops 5 seconds before it and the target is computed
  // afresh then, which corrects a wait that drifted.
  void approach() {
    auto self = shared_from_this();
    const auto target = unix_time_point(next_run_time(*day_, local_now()));
    const auto rest = wait_until_run(target, std::chrono::system_clock::now());
    if (rest > kFinalStretch) {
      wait(std::min<std::chrono::milliseconds>(rest - kFinalStretch, std::chrono::seconds(kLongestWait)),
           [self] { self->approach(); });
      return;
    }
    arrive(target);
  }

  // The last stretch: the launch comes once the wall clock has reached the target, never before.
  void arrive(std::chrono::system_clock::time_point target) {
    auto self = shared_from_this();
    const auto rest = wait_until_run(target, std::chrono::system_clock::now());
    if (rest.count() > 0) {
      wait(rest, [self, target] { self->arrive(target); });
      return;
    }
    launch_then([self] { self->wait(kAfterRun, [self] { self->approach(); }); });
  }

  const LauncherEntry entry_;
  const std::shared_ptr<db::Pool> db_;
  std::optional<LauncherSchedule> day_;
  std::mutex mu_;
  asio::steady_timer timer_;
  bool aborted_ = false;
};

class TimerHandle final : public TimerTask {
 public:
  explicit TimerHandle(std::shared_ptr<ScheduleTimer> timer) : timer_(std::move(timer)) {}
  void abort() override { timer_->abort(); }

 private:
  std::shared_ptr<ScheduleTimer> timer_;
};

// Clears the running flag when the launch ends, however it ends.
struct FlagReset {
  SharedFlag flag;
  ~FlagReset() { flag->store(false); }
};

void print_stderr(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

Registry<std::unique_ptr<TimerTask>>& LAUNCHER_SCHEDULES() {
  static Registry<std::unique_ptr<TimerTask>> r;
  return r;
}

Registry<SharedFlag>& LAUNCHER_IN_FLIGHT() {
  static Registry<SharedFlag> r;
  return r;
}

void schedule_launcher_entry(const LauncherEntry& entry, std::shared_ptr<db::Pool> db) {
  if (!entry.has_schedule() || !entry.enabled) {
    cancel_launcher_schedule(entry.id);
    return;
  }
  auto timer = std::make_shared<ScheduleTimer>(entry, std::move(db));
  auto& r = LAUNCHER_SCHEDULES();
  std::lock_guard lock(r.mu);
  auto& slot = r.entries[entry.id];
  if (slot) slot->abort();
  slot = std::make_unique<TimerHandle>(timer);
  // Started under the lock, so that a later arm or cancel of this entry always finds it.
  timer->start();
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
    if (task) task->abort();
  }
}

void forget_launcher_in_flight(std::string_view id) {
  auto& r = LAUNCHER_IN_FLIGHT();
  std::lock_guard lock(r.mu);
  r.entries.erase(std::string(id));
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

void run_scheduled_launch(const LauncherEntry& entry, const std::shared_ptr<db::Pool>& db) {
  SharedFlag flag;
  {
    auto& r = LAUNCHER_IN_FLIGHT();
    std::lock_guard lock(r.mu);
    auto& slot = r.entries[entry.id];
    if (!slot) slot = std::make_shared<std::atomic<bool>>(false);
    flag = slot;
  }
  bool expected = false;
  if (!flag->compare_exchange_strong(expected, true)) {
    print_stderr(fmt::format(fmt::runtime(kStillRunning), entry.name));
    return;
  }
  FlagReset reset{flag};

  const std::string detail = fmt::format(fmt::runtime(kLaunchDetail), entry.name, entry.path);
  auto started = launch_entry(entry);
  if (!started) {
    print_stderr(fmt::format(fmt::runtime(kScheduledLaunchFailed), entry.name, started.error()));
    activity_log::log_operation(db, kModule, kLaunchAction, detail, false, started.error());
    return;
  }
  if (auto conn = db->get()) {
    if (auto stmt =
            (*conn)->prepare("UPDATE launcher_entries SET use_count = use_count + 1, last_used = ?1 WHERE id = ?2")) {
      stmt->bind(1, db::unix_now()).bind(2, entry.id);
      (void)stmt->run();
    }
  }
  activity_log::log_operation(db, kModule, kLaunchAction, detail, true, std::nullopt);
}

LocalNow local_now() {
  auto now = std::chrono::system_clock::now();
  auto since = now.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  time_t t = static_cast<time_t>(secs.count());
  struct tm tm {};
  LocalNow out;
  if (!localtime_r(&t, &tm)) return out;
  out.year = tm.tm_year + 1900;
  out.month = static_cast<unsigned>(tm.tm_mon + 1);
  out.day = static_cast<unsigned>(tm.tm_mday);
  out.weekday = tm.tm_wday == 0 ? 7u : static_cast<unsigned>(tm.tm_wday);
  out.seconds = static_cast<std::uint32_t>(std::min(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, 86399));
  out.fraction = std::chrono::duration<double>(since - secs).count();
  out.unix_seconds = static_cast<std::int64_t>(secs.count());
  return out;
}

std::int64_t next_run_time(const LauncherSchedule& schedule, const LocalNow& now) {
  const RunDay run = next_run_day(schedule, now);
  const std::int64_t midnight = now.unix_seconds - static_cast<std::int64_t>(now.seconds);
  return midnight + run.days * 86400 + static_cast<std::int64_t>(run.time);
}

std::chrono::milliseconds wait_until_run(std::chrono::system_clock::time_point target,
                                         std::chrono::system_clock::time_point now) {
  if (now >= target) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(target - now);
}

std::uint64_t seconds_until_next_run(const LauncherSchedule& schedule, const LocalNow& now) {
  const RunDay run = next_run_day(schedule, now);
  std::int64_t result = 0;
  if (schedule.kind == ScheduleKind::Daily && run.days == 1) {
    // Past today's time: a day less the whole seconds elapsed since it.
    result = 86400 - static_cast<std::int64_t>(now.seconds - run.time);
  } else {
    result = seconds_to(now, run.days, run.time);
  }
  return result < 2 ? 1 : static_cast<std::uint64_t>(result);
}

}  // namespace kestrav::quick_launcher
