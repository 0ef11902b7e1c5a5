#include "modules/rule_engine/watchers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "modules/file_guard/messages.h"
#include "modules/rule_engine/actions.h"
#include "modules/rule_engine/messages.h"
#include "modules/rule_engine/patterns.h"
#include "modules/rule_engine/registries.h"
#include "modules/rule_engine/run.h"
#include "modules/rule_engine/selection.h"
#include "platform/anchored_entry.h"
#include "platform/durable_write.h"
#include "platform/file_copy.h"
#include "platform/file_ops.h"
#include "platform/folder_watcher.h"
#include "runtime/runtime.h"
#include "text/schedule_text.h"

namespace kestrav::rule_engine {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kRepeatWindow = std::chrono::milliseconds(1500);
constexpr std::size_t kPruneThreshold = 512;
constexpr auto kPruneAge = std::chrono::seconds(30);
constexpr std::uint64_t kEarlyWake = 5;
constexpr std::uint32_t kTimedTolerance = 5;
constexpr std::uint64_t kTimedPause = 2;
// Longer waits are cut to this; the clock cannot hold 2^64 - 1 seconds.
constexpr std::uint64_t kLongestWait = 100ULL * 365 * 86'400;

// One file an event passed on to the rule's action, waiting for its turn.
struct PendingAction {
  fs::path path;
  std::string name;
  std::int64_t timestamp = 0;
  // Its wait goes through the action thread's watch (false for a path that watch had before:
  // its earlier polls say nothing of the file now).
  bool watched = false;
  // A change that came inside the repeat window, handed on once the window passed: acted on only
  // while the file is still not as the last action on it took it.
  bool recheck = false;
};

// What the repeat filter keeps of a path: when an event of it last passed (or, for a change held
// back, when it will pass), and the file's state as the last action on it took it (none: no
// action has ended yet, or it found no file).
struct RecentPath {
  Clock::time_point at;
  std::optional<platform::FileStat> took;
};

// A change held back until its repeat window has passed.
struct DeferredAction {
  PendingAction action;
  Clock::time_point due;
};

// What one watcher's handler keeps of its rule.
struct WatchContext {
  shell::App* app = nullptr;
  std::string id;
  std::string name;
  // What a run of the rule acts on; a watched single file is chosen by the pattern only, as a run
  // of it is.
  std::optional<RuleSelection> selection;
  std::string action_type;
  std::string target_path;
  // The target, entered without links; looked for again from the rule's path when it went.
  std::unique_ptr<RuleTarget> target;
  bool watched_file = false;
  std::optional<std::string> watched_name;
  bool preserve_timestamps = false;
  // Set when the watch goes (the rule is switched off, changed or the program exits): an action
  // that waits for a stable file gives up and leaves the file.
  std::atomic<bool> stopping{false};
  // Set while the watched folder is gone.
  std::atomic<bool> gone{false};
  // Taken before queue_mu where both are held.
  std::mutex recent_mu;
  std::unordered_map<std::string, RecentPath> recent_paths;

  // The folder actually watched, the base of every action: it changes when the folder went and
  // another one came at the rule's path.
  fs::path folder() {
    std::lock_guard lock(folder_mu);
    return watch_folder;
  }
  void set_folder(fs::path f) {
    std::lock_guard lock(folder_mu);
    watch_folder = std::move(f);
  }
  std::mutex folder_mu;
  fs::path watch_folder;

  // The actions to carry out, in the order of their events, one at a time, on the watcher's own
  // action thread; `queued` holds the paths among them that have not started yet (a path
  // waiting already is not queued twice: its action sees its newest state).
  std::mutex queue_mu;
  std::condition_variable queue_cv;
  std::deque<PendingAction> queue;
  std::unordered_set<std::string> queued;
  // The changes held back by the repeat filter, by path, until their window has passed (at most
  // one a path: any number of events of it are one action).
  std::unordered_map<std::string, DeferredAction> deferred;
  bool ended = false;
};

// The file's state at `path` (links followed, as the copy reads it); none when there is no file.
std::optional<platform::FileStat> content_state(const fs::path& path) {
  auto st = platform::stat_path(path, true);
  if (!st || st->kind != platform::FileKind::regular) return std::nullopt;
  return *st;
}

// Whether `now` is a state that the last action on the path did not take.
bool differs_from_taken(const std::optional<platform::FileStat>& now, const std::optional<platform::FileStat>& took) {
  return now && (!took || !platform::same_content_state(*took, *now));
}

// Under queue_mu: the held-back changes whose window has passed join the queue, each as one
// action (none for a path already queued: that action reads the file later anyway). Answers the
// earliest time still waited for.
std::optional<Clock::time_point> release_due(WatchContext& c) {
  const auto now = Clock::now();
  std::optional<Clock::time_point> next;
  for (auto it = c.deferred.begin(); it != c.deferred.end();) {
    if (it->second.due > now) {
      next = next ? std::min(*next, it->second.due) : it->second.due;
      ++it;
      continue;
    }
    if (c.queued.insert(it->first).second) {
      PendingAction action = std::move(it->second.action);
      action.timestamp = event_now();
      c.queue.push_back(std::move(action));
    }
    it = c.deferred.erase(it);
  }
  return next;
}

// An event inside the repeat window of `path` (whose entry is `recent`, under recent_mu): folded
// into the action already handed on, unless the file has changed since that action took it (saved
// again right after a copy): then one action is held back until `due`, when the window has passed.
// Answers whether it was held back.
bool hold_back_if_changed(WatchContext& ctx, const RecentPath& recent, PendingAction action, Clock::time_point due) {
  const auto now = content_state(action.path);
  {
    std::lock_guard lock(ctx.queue_mu);
    const std::string& key = action.path.native();
    // An action that has not started yet reads the file as it is then; one held back already
    // stands for every event until its time.
    if (ctx.ended || ctx.queued.contains(key) || ctx.deferred.contains(key)) return false;
    if (!differs_from_taken(now, recent.took)) return false;
    action.recheck = true;
    ctx.deferred.emplace(key, DeferredAction{std::move(action), due});
  }
  ctx.queue_cv.notify_one();
  return true;
}

void queue_action(WatchContext& ctx, PendingAction action) {
  {
    std::lock_guard lock(ctx.queue_mu);
    // An event that passed the filter stands for a change held back before it.
    ctx.deferred.erase(action.path.native());
    if (ctx.ended || !ctx.queued.insert(action.path.native()).second) return;
    ctx.queue.push_back(std::move(action));
  }
  ctx.queue_cv.notify_one();
}

void report_action(WatchContext& ctx, const PendingAction& item, const ActionOutcome& outcome) {
  if (outcome.kind == ActionOutcome::Kind::Failed && file_guard::is_stopped(outcome.text)) return;
  // A later change event of a file this watch already moved or deleted finds nothing to act on:
  // the action is the first event's, and is not told twice.
  if (outcome.kind == ActionOutcome::Kind::Skipped && !platform::stat_path(item.path, false)) return;
  if (failed_as_gone(outcome, item.path)) return;
  RuleExecutionEvent e;
  e.rule_id = ctx.id;
  e.rule_name = ctx.name;
  e.file_name = item.name;
  e.action_type = ctx.action_type;
  e.target_path = ctx.target_path;
  e.timestamp = item.timestamp;
  if (outcome.kind == ActionOutcome::Kind::Skipped || outcome.kind == ActionOutcome::Kind::Outside) {
    e.error = outcome.text;
  }
  if (outcome.kind == ActionOutcome::Kind::Failed) {
    e.success = false;
    e.error = outcome.text;
    fmt::print(stderr, fmt::runtime(msg::kWatchFailureLine), ctx.id, outcome.text);
  }
  emit_rule_execution(*ctx.app, e);
}

// The action thread: takes the queued files in order and acts on each. Every file's wait for a
// stable file is watched from the moment its event arrived (the pauses between the polls of a
// wait take in the files queued meanwhile), along with those before it (as a run's waits are),
// so that a folder of new files costs about one wait, and a file still being written holds up
// only itself and those after it.
void run_actions(const std::shared_ptr<WatchContext>& ctx) {
  WatchContext& c = *ctx;
  std::unique_ptr<file_guard::StableWatch> stable;
  std::unordered_set<std::string> in_watch;  // the paths `stable` watches
  std::deque<PendingAction> todo;
  file_guard::StablePolicy own;
  // Under queue_mu: what was queued goes to `todo`, its new paths to the watch.
  auto take_queued = [&] {
    (void)release_due(c);
    while (!c.queue.empty()) {
      PendingAction item = std::move(c.queue.front());
      c.queue.pop_front();
      if (!stable) {
        stable = std::make_unique<file_guard::StableWatch>(own);
        in_watch.clear();
      }
      item.watched = in_watch.insert(item.path.native()).second;
      if (item.watched) stable->add(item.path);
      todo.push_back(std::move(item));
    }
  };
  own.cancelled = [&c] { return c.stopping.load(); };
  own.sleep = [&](std::chrono::milliseconds pause) {
    std::unique_lock lock(c.queue_mu);
    c.queue_cv.wait_for(lock, pause, [&] { return c.ended || c.stopping.load(); });
    take_queued();
  };
  for (;;) {
    {
      std::unique_lock lock(c.queue_mu);
      if (todo.empty() && c.queue.empty()) {
        // Nothing left to wait for: the next files start a fresh watch.
        stable.reset();
        // Until a file is queued, or the window of a held-back change has passed.
        for (;;) {
          const auto next = release_due(c);
          if (c.ended || !c.queue.empty()) break;
          if (next) {
            c.queue_cv.wait_until(lock, *next);
          } else {
            c.queue_cv.wait(lock);
          }
        }
      }
      if (c.ended) return;
      take_queued();
    }
    PendingAction item = std::move(todo.front());
    todo.pop_front();
    {
      std::lock_guard lock(c.queue_mu);
      c.queued.erase(item.path.native());
    }
    // A folder, or a link to one, is no file of the rule: a run walks into it, and the watch hears
    // of the files that arrive in a folder of its tree on their own. A link to a folder elsewhere
    // is said once for a rule that removes, as a run says the files it leads to; never a failure.
    if (auto st = platform::stat_path(item.path, true); st && st->kind == platform::FileKind::directory) {
      if (c.action_type != "copy") {
        auto away = folder_link_outside(item.path, c.folder());
        if (away) report_action(c, item, ActionOutcome::outside(*away));
      }
      continue;
    }
    // The state the action takes: the one its copy read, else the file as the action began.
    const auto before = content_state(item.path);
    std::optional<platform::FileStat> took = before;
    if (item.recheck) {
      std::lock_guard lock(c.recent_mu);
      auto it = c.recent_paths.find(item.path.native());
      // As the last action took it (or gone): the change held back was that action's own.
      if (!differs_from_taken(before, it == c.recent_paths.end() ? std::nullopt : it->second.took)) continue;
    }
    file_guard::GuardOptions guard;
    guard.copied = [&took](const platform::FileStat& read) { took = read; };
    guard.source_changed = item.recheck;
    guard.stable = item.watched ? stable->policy() : own;
    // A wait for another task's claim is said on the page, as a run's is.
    const ClaimWaitReport on_claim_wait = c.app ? claim_wait_reporter(*c.app, c.id, c.name) : ClaimWaitReport{};
    const fs::path folder = c.folder();
    auto outcome =
        execute_rule_action(item.path, *c.target, c.action_type, folder, c.preserve_timestamps, guard, std::nullopt,
                            on_claim_wait, c.watched_file ? std::nullopt : std::optional(folder));
    {
      std::lock_guard lock(c.recent_mu);
      if (auto it = c.recent_paths.find(item.path.native()); it != c.recent_paths.end()) it->second.took = took;
    }
    report_action(c, item, outcome);
  }
}

void on_rule_watch_event(WatchContext& ctx, const platform::ChangeEvent& event) {
  if (event.kind == platform::ChangeKind::gone) {
    ctx.gone.store(true);
    fmt::print(stderr, fmt::runtime(msg::kWatchFolderGoneLine), ctx.id, event.paths.front().string());
    return;
  }
  if (event.kind == platform::ChangeKind::back) {
    ctx.set_folder(event.paths.front());
    ctx.gone.store(false);
    fmt::print(stderr, fmt::runtime(msg::kWatchFolderBackLine), ctx.id, event.paths.front().string());
    return;
  }
  if (event.kind != platform::ChangeKind::created && event.kind != platform::ChangeKind::modified) return;
  const fs::path folder = ctx.folder();
  for (const auto& path : event.paths) {
    auto name = file_name_text(path);
    if (ctx.watched_file && (!name || !ctx.watched_name || *name != *ctx.watched_name)) continue;
    if (!name || !ctx.selection->name_matches(*name)) continue;
    // The program's own temporaries and the erase's hidden names are never the user's files.
    if (platform::is_temporary_name(path.filename().native())) continue;
    // The excluded folders, the conditions and the duplicate skip leave out what a run would
    // leave out: such a file is left alone, without a report. A file left out now is judged again
    // at its next change (before the repeat filter, so that a file that grows into its conditions
    // is not held back by it).
    if (!ctx.watched_file) {
      if (ctx.selection->out_of_walk(path, folder)) continue;
      if (ctx.selection->judge(path, *name) != RuleSelection::Verdict::act) continue;
    }
    {
      const auto now = Clock::now();
      std::lock_guard lock(ctx.recent_mu);
      auto it = ctx.recent_paths.find(path.native());
      if (it != ctx.recent_paths.end() && (it->second.at > now || now - it->second.at < kRepeatWindow)) {
        // The events of one change are one action; a change made after that action took the
        // file is handled once the window has passed, and passes the filter then.
        const auto due = it->second.at + kRepeatWindow;
        if (hold_back_if_changed(ctx, it->second, {path, *name, 0}, due)) it->second.at = due;
        continue;
      }
      ctx.recent_paths[path.native()].at = now;
      if (ctx.recent_paths.size() > kPruneThreshold) {
        std::erase_if(ctx.recent_paths, [&](const auto& e) { return e.second.at <= now - kPruneAge; });
      }
    }
    queue_action(ctx, {path, *name, event_now()});
  }
}

class RuleWatcher final : public Watcher {
 public:
  RuleWatcher(std::unique_ptr<platform::FolderWatch> watch, std::shared_ptr<WatchContext> ctx, std::thread actions)
      : watch_(std::move(watch)), ctx_(std::move(ctx)), actions_(std::move(actions)) {}
  // The action under way ends its wait first, so that the watch's end does not wait it out; the
  // actions still queued are dropped.
  ~RuleWatcher() override {
    ctx_->stopping.store(true);
    watch_.reset();
    end_actions(*ctx_);
    if (actions_.joinable()) actions_.join();
  }
  bool folder_gone() const override { return ctx_->gone.load(); }

  static void end_actions(WatchContext& ctx) {
    {
      std::lock_guard lock(ctx.queue_mu);
      ctx.ended = true;
      ctx.queue.clear();
      ctx.queued.clear();
      ctx.deferred.clear();
    }
    ctx.queue_cv.notify_all();
  }

 private:
  std::unique_ptr<platform::FolderWatch> watch_;
  std::shared_ptr<WatchContext> ctx_;
  std::thread actions_;
};

// A schedule's own thread, woken early only by abort().
struct ScheduleState {
  std::mutex mu;
  std::condition_variable cv;
  bool aborted = false;

  // False when aborted before the time is up.
  bool wait_seconds(std::uint64_t seconds) {
    std::unique_lock lock(mu);
    const auto until = Clock::now() + std::chrono::seconds(std::min(seconds, kLongestWait));
    return !cv.wait_until(lock, until, [&] { return aborted; });
  }
  bool is_aborted() {
    std::lock_guard lock(mu);
    return aborted;
  }
};

class ScheduleTask final : public TaskHandle {
 public:
  explicit ScheduleTask(std::shared_ptr<ScheduleState> state) : state_(std::move(state)) {}
  ~ScheduleTask() override { abort(); }
  void abort() override {
    std::lock_guard lock(state_->mu);
    state_->aborted = true;
    state_->cv.notify_all();
  }

 private:
  std::shared_ptr<ScheduleState> state_;
};

std::uint32_t local_seconds_of_day() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return static_cast<std::uint32_t>(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
}

// Runs the rule once on the blocking pool and waits for the run to end.
void scheduled_run(const Rule& rule, shell::App& app, const std::shared_ptr<db::Pool>& pool) {
  std::string failure;
  (void)runtime::Runtime::get().run_blocking(
      [&] {
        (void)run_rule(rule, app, pool);
        return 0;
      },
      failure);
}

void run_rule_schedule(const std::shared_ptr<ScheduleState>& state, shell::App& app, const Rule& rule,
                       const std::shared_ptr<db::Pool>& pool) {
  if (rule.schedule_secs != 0) {
    while (state->wait_seconds(rule.schedule_secs)) {
      scheduled_run(rule, app, pool);
      if (state->is_aborted()) return;
    }
    return;
  }
  for (;;) {
    std::uint64_t d = seconds_until_scheduled_time(rule.schedule_time);
    if (d > kEarlyWake) {
      if (!state->wait_seconds(d - kEarlyWake)) return;
      d = seconds_until_scheduled_time(rule.schedule_time);
    }
    if (!state->wait_seconds(d)) return;
    const std::uint32_t set = scheduled_time_of_day(rule.schedule_time);
    if (time_of_day_distance(set, local_seconds_of_day()) <= kTimedTolerance) {
      scheduled_run(rule, app, pool);
      if (state->is_aborted()) return;
    }
    if (!state->wait_seconds(kTimedPause)) return;
  }
}

template <class V>
V take_entry(Registry<V>& r, std::string_view id) {
  std::lock_guard lock(r.mu);
  auto it = r.entries.find(std::string(id));
  if (it == r.entries.end()) return V{};
  V out = std::move(it->second);
  r.entries.erase(it);
  return out;
}

}  // namespace

std::uint32_t time_of_day_distance(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t d = a > b ? a - b : b - a;
  return std::min(d, 86'400 - std::min(d, 86'400u));
}

std::uint32_t scheduled_time_of_day(std::string_view schedule_time) {
  return text::parse_time_of_day(text::parse_day_schedule(schedule_time).time).value_or(0);
}

std::uint64_t seconds_until_scheduled_time(std::string_view schedule_time) {
  const auto schedule = text::parse_day_schedule(schedule_time);
  const std::uint32_t t = text::parse_time_of_day(schedule.time).value_or(0);
  const std::time_t now = std::time(nullptr);
  std::tm base{};
  localtime_r(&now, &base);
  auto at = [&](int day_offset, int month_offset, std::optional<int> mday) {
    std::tm tm = base;
    tm.tm_hour = static_cast<int>(t / 3600);
    tm.tm_min = static_cast<int>(t / 60 % 60);
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    if (mday) tm.tm_mday = *mday;
    tm.tm_mday += day_offset;
    tm.tm_mon += month_offset;
    return std::mktime(&tm);
  };
  std::time_t next = 0;
  switch (schedule.kind) {
    case text::ScheduleKind::Daily:
      next = at(0, 0, std::nullopt);
      if (next <= now) next = at(1, 0, std::nullopt);
      break;
    case text::ScheduleKind::Weekly: {
      const int target = schedule.day % 7;  // tm_wday counts Sunday as 0
      int ahead = (target - base.tm_wday + 7) % 7;
      next = at(ahead, 0, std::nullopt);
      if (next <= now) next = at(ahead == 0 ? 7 : ahead + 7, 0, std::nullopt);
      break;
    }
    case text::ScheduleKind::Monthly: {
      const int day = std::min<int>(schedule.day, 28);
      next = at(0, 0, day);
      if (next <= now) next = at(0, 1, day);
      break;
    }
  }
  const std::int64_t d = static_cast<std::int64_t>(next) - static_cast<std::int64_t>(now);
  return d < 2 ? 1 : static_cast<std::uint64_t>(d);
}

std::expected<void, std::string> start_rule(const Rule& rule, shell::App& app, std::shared_ptr<db::Pool> pool) {
  auto ctx = std::make_shared<WatchContext>();
  ctx->app = &app;
  ctx->id = rule.id;
  ctx->name = rule.name;
  ctx->action_type = rule.action_type;
  // The watcher works from the real folders, the links the rule's paths hold when it starts
  // followed once, here: its events then name paths without a link.
  ctx->target_path = platform::resolve_user_path(rule.target_path).string();
  const bool writes = rule.action_type == "copy" || rule.action_type == "move";
  ctx->target = RuleTarget::lasting(writes ? fs::path(rule.target_path) : fs::path());
  Rule resolved = rule;
  resolved.target_path = ctx->target_path;
  ctx->selection.emplace(resolved);
  ctx->preserve_timestamps = rule.preserve_timestamps;
  const fs::path watch(rule.watch_path);
  auto st = platform::stat_path(watch, true);
  ctx->watched_file = st && st->kind == platform::FileKind::regular;
  // The folder is looked for again from the rule's own path whenever it went.
  const fs::path given = ctx->watched_file && watch.has_parent_path() ? watch.parent_path() : watch;
  ctx->set_folder(platform::resolve_user_path(given));
  ctx->watched_name = file_name_text(watch);

  auto watch_handle = platform::watch_folder(
      ctx->folder(), rule.recursive, [ctx](const platform::ChangeEvent& e) { on_rule_watch_event(*ctx, e); },
      [given] { return platform::resolve_user_path(given); });
  if (!watch_handle) return std::unexpected(fmt::format(fmt::runtime(msg::kWatchStartFailed), watch_handle.error()));
  std::thread actions([ctx] { run_actions(ctx); });
  std::unique_ptr<Watcher> previous;
  {
    auto& r = RULE_WATCHERS();
    std::lock_guard lock(r.mu);
    auto& slot = r.entries[rule.id];
    previous = std::move(slot);
    slot = std::make_unique<RuleWatcher>(std::move(*watch_handle), ctx, std::move(actions));
  }
  previous.reset();  // dropped outside the lock

  if (rule.schedule_secs != 0 || !rule.schedule_time.empty()) {
    auto state = std::make_shared<ScheduleState>();
    std::thread([state, &app, rule, pool] { run_rule_schedule(state, app, rule, pool); }).detach();
    std::unique_ptr<TaskHandle> old;
    {
      auto& r = RULE_SCHEDULES();
      std::lock_guard lock(r.mu);
      auto& slot = r.entries[rule.id];
      old = std::move(slot);
      slot = std::make_unique<ScheduleTask>(state);
    }
    if (old) old->abort();
  } else {
    // A rule started again without a schedule keeps none.
    if (auto old = take_entry(RULE_SCHEDULES(), rule.id)) old->abort();
  }
  return {};
}

void stop_rule(std::string_view id) {
  auto watcher = take_entry(RULE_WATCHERS(), id);
  watcher.reset();
  if (auto task = take_entry(RULE_SCHEDULES(), id)) task->abort();
}

bool failed_as_gone(const ActionOutcome& outcome, const fs::path& file) {
  if (outcome.kind != ActionOutcome::Kind::Failed || !outcome.text.starts_with(file_guard::msg::kNotFoundCode)) {
    return false;
  }
  auto st = platform::stat_path(file, false);
  return !st && platform::is_not_found(st.error());
}

std::vector<std::string> gone_rule_ids() {
  std::vector<std::string> ids;
  auto& r = RULE_WATCHERS();
  std::lock_guard lock(r.mu);
  for (const auto& [id, w] : r.entries) {
    if (w && w->folder_gone()) ids.push_back(id);
  }
  return ids;
}

std::expected<std::vector<std::string>, std::string> active_rule_ids() {
  std::vector<std::string> ids;
  {
    auto& r = RULE_WATCHERS();
    std::lock_guard lock(r.mu);
    for (const auto& [id, w] : r.entries) ids.push_back(id);
  }
  {
    auto& r = RULE_SCHEDULES();
    std::lock_guard lock(r.mu);
    for (const auto& [id, t] : r.entries) {
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
  }
  return ids;
}

}  // namespace kestrav::rule_engine
