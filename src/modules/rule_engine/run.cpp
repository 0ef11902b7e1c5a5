#include "modules/rule_engine/run.h"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "modules/activity_log/activity_log.h"
#include "modules/rule_engine/actions.h"
#include "modules/rule_engine/messages.h"
#include "modules/rule_engine/patterns.h"
#include "modules/rule_engine/selection.h"
#include "modules/rule_engine/walk.h"
#include "platform/anchored_entry.h"
#include "platform/file_ops.h"
#include "text/utf8.h"

namespace kestrav::rule_engine {
namespace {

namespace fs = std::filesystem;

SharedFlag flag_of(Registry<SharedFlag>& r, std::string_view id) {
  std::lock_guard lock(r.mu);
  auto& slot = r.entries[std::string(id)];
  if (!slot) slot = std::make_shared<std::atomic<bool>>(false);
  return slot;
}

// Clears the running flag however the run ends.
struct RunningGuard {
  SharedFlag flag;
  ~RunningGuard() { flag->store(false); }
};

bool is_existing_file(const fs::path& p) {
  auto st = platform::stat_path(file_guard::to_long_path(p), true);
  return st && st->kind == platform::FileKind::regular;
}

// The action ended because the run was asked to stop while it waited for the file to become
// stable or while it copied the file: the file is untouched and the run stops there.
bool stopped_midway(const ActionOutcome& outcome) {
  return outcome.kind == ActionOutcome::Kind::Failed && file_guard::is_stopped(outcome.text);
}

// The caller's guard options whose waits for a stable file also end when the stop flag is set.
file_guard::GuardOptions stoppable(const file_guard::GuardOptions& guard, const SharedFlag& stop) {
  file_guard::GuardOptions out = guard;
  out.stable.cancelled = [stop, outer = guard.stable.cancelled] { return stop->load() || (outer && outer()); };
  return out;
}

// The rule's folders as the user meant them when the run starts: the links they hold are followed
// once, here, and the run works from the real paths (a watched file keeps its own name, so that a
// link as the file stays that link). Rules stored with a path through a link keep working.
Rule resolved_for_run(const Rule& rule) {
  Rule out = rule;
  out.watch_path = (is_existing_file(rule.watch_path) ? platform::resolve_user_item(rule.watch_path)
                                                      : platform::resolve_user_path(rule.watch_path))
                       .string();
  out.target_path = platform::resolve_user_path(rule.target_path).string();
  return out;
}

RuleRunResult run_single_file(const Rule& rule, const RuleTarget& target, shell::App& app,
                              const RuleExecutionEvent& base, const file_guard::GuardOptions& guard) {
  auto report = [&](std::string file_name, bool success, std::string text) {
    RuleExecutionEvent e = base;
    e.file_name = std::move(file_name);
    e.success = success;
    e.error = std::move(text);
    e.timestamp = event_now();
    emit_rule_execution(app, e);
  };
  const fs::path path(rule.watch_path);
  auto name = file_name_text(path);
  if (!name) {
    report("", false, fmt::format(fmt::runtime(msg::kWatchDirNotReadable), rule.watch_path));
    return {0, 1, false};
  }
  if (!pattern_matches(*name, rule.pattern, rule.pattern_type)) {
    report("", true, std::string(msg::kNoMatchingFiles));
    return {};
  }
  auto outcome =
      execute_rule_action(path, target, rule.action_type, std::nullopt, false, guard, std::nullopt,
                          claim_wait_reporter(app, rule.id, rule.name));
  if (stopped_midway(outcome)) {
    report("", true, fmt::format(fmt::runtime(msg::kSummaryStopped), 0, 0, 0));
    return {0, 0, true};
  }
  switch (outcome.kind) {
    case ActionOutcome::Kind::Done:
      report("", true, std::string(msg::kSummarySingleFile));
      return {1, 0, false};
    case ActionOutcome::Kind::Skipped:
      report("", true, std::string(msg::kNoMatchingFiles));
      return {};
    case ActionOutcome::Kind::Failed:
      report(*name, false, outcome.text);
      return {0, 1, false};
    case ActionOutcome::Kind::Outside:
      break;  // a watched file is never judged by a folder's mount
  }
  return {};
}

}  // namespace

SharedFlag rule_running_flag(std::string_view id) { return flag_of(RULE_RUNNING_FLAGS(), id); }
SharedFlag rule_stop_flag(std::string_view id) { return flag_of(RULE_STOP_FLAGS(), id); }

void emit_rule_execution(shell::App& app, const RuleExecutionEvent& event) {
  app.emit(msg::kRuleExecutionEvent, to_json(event));
}

ClaimWaitReport claim_wait_reporter(shell::App& app, std::string id, std::string name) {
  return [&app, id = std::move(id), name = std::move(name)](const ClaimConflict* waiting) {
    Json event = Json::object();
    event["rule_id"] = id;
    event["rule_name"] = name;
    event["path"] = waiting ? Json(text::lossy_utf8(waiting->wanted.native())) : Json(nullptr);
    event["holder"] = waiting ? Json(text::lossy_utf8(waiting->holder)) : Json(nullptr);
    app.emit(msg::kRuleWaitingEvent, event);
  };
}

std::int64_t event_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : s.count();
}

RuleRunResult run_rule(const Rule& given, shell::App& app, const std::shared_ptr<db::Pool>& pool,
                       const file_guard::GuardOptions& guard) {
  const Rule rule = resolved_for_run(given);
  RuleExecutionEvent base;
  base.rule_id = rule.id;
  base.rule_name = rule.name;
  base.action_type = rule.action_type;
  base.target_path = rule.target_path;
  auto report = [&](std::string file_name, bool success, std::optional<std::string> text) {
    RuleExecutionEvent e = base;
    e.file_name = std::move(file_name);
    e.success = success;
    e.error = std::move(text);
    e.timestamp = event_now();
    emit_rule_execution(app, e);
  };

  SharedFlag running = rule_running_flag(rule.id);
  bool expected = false;
  if (!running->compare_exchange_strong(expected, true)) {
    fmt::print(stderr, fmt::runtime(msg::kBusyLine), rule.name);
    report("", true, std::string(msg::kSkippedBusy));
    return {};
  }
  RunningGuard clear_at_end{running};
  SharedFlag stop = rule_stop_flag(rule.id);
  stop->store(false);
  // A stop also ends a wait for a stable file at once, not only the walk between files.
  const file_guard::GuardOptions stop_guard = stoppable(guard, stop);

  // The target as the run starts: resolved above, opened here without links, and every folder
  // below it entered from it.
  const bool writes = rule.action_type == "copy" || rule.action_type == "move";
  const RuleTarget target(writes ? fs::path(rule.target_path) : fs::path());

  if (is_existing_file(rule.watch_path)) return run_single_file(rule, target, app, base, stop_guard);

  const fs::path watch(rule.watch_path);
  if (!folder_is_listable(file_guard::to_long_path(watch))) {
    report("", false, fmt::format(fmt::runtime(msg::kWatchDirNotReadable), rule.watch_path));
    return {0, 1, false};
  }
  const RuleSelection selection(rule);
  std::vector<WalkedFile> files;
  collect_files(
      watch, rule.recursive,
      [&selection](std::string_view name, std::string_view path) { return selection.excludes_folder(name, path); },
      files);

  const std::optional<fs::path> base_folder = rule.preserve_structure ? std::optional<fs::path>(watch) : std::nullopt;
  // The stability waits of the run's copies and moves overlap: each file's is watched from the
  // start, so that quiet files are through their test by their turn. The actions still run one
  // at a time, in order.
  file_guard::StableWatch stable_watch(stop_guard.stable);
  file_guard::GuardOptions run_guard = stop_guard;
  // A move or a delete acts only on files whose real path lies inside the watched folder: a link
  // in it to a folder elsewhere must not choose what is removed. A copy reads them as before.
  const bool removes = rule.action_type == "move" || rule.action_type == "delete";
  auto passed_over_outside = [removes](const WalkedFile& walked) { return removes && walked.outside; };
  if (rule.action_type == "copy" || rule.action_type == "move") {
    for (const auto& walked : files) {
      if (passed_over_outside(walked)) continue;
      auto name = file_name_text(walked.path);
      if (name && selection.name_matches(*name)) stable_watch.add(fs::path(walked.acted_on()));
    }
    run_guard.stable = stable_watch.policy();
  }
  const ClaimWaitReport on_claim_wait = claim_wait_reporter(app, rule.id, rule.name);
  std::uint64_t processed = 0, skipped = 0, errors = 0;
  // Files left alone as outside the watched folder: not the rule's files, so in none of the
  // summary's numbers (each is said by its own report).
  std::uint64_t outside = 0;
  auto say_outside = [&](const WalkedFile& walked, std::string why) {
    ++outside;
    report(below_start(walked.path, rule.watch_path), true, std::move(why));
  };
  bool stopped = false;
  std::string summary;
  auto stop_here = [&] {
    summary = fmt::format(fmt::runtime(msg::kSummaryStopped), processed, skipped, errors);
    stopped = true;
  };
  for (const auto& walked : files) {
    if (stop->load()) {
      stop_here();
      break;
    }
    auto name = file_name_text(walked.path);
    if (!name) continue;
    const fs::path file(walked.acted_on());
    const std::optional<fs::path> walked_as =
        walked.real.empty() ? std::nullopt : std::optional<fs::path>(walked.path);
    const auto verdict = selection.judge(file, *name);
    if (verdict == RuleSelection::Verdict::passed_over) continue;
    if (verdict == RuleSelection::Verdict::duplicate) {
      ++skipped;
      continue;
    }
    if (passed_over_outside(walked)) {
      say_outside(walked, outside_text(walked));
      continue;
    }
    auto outcome = execute_rule_action(file, target, rule.action_type, base_folder, rule.preserve_timestamps, run_guard,
                                       walked_as, on_claim_wait, watch);
    if (stopped_midway(outcome)) {
      stop_here();
      break;
    }
    switch (outcome.kind) {
      case ActionOutcome::Kind::Done:
        ++processed;
        break;
      case ActionOutcome::Kind::Skipped:
        ++skipped;
        break;
      case ActionOutcome::Kind::Failed:
        ++errors;
        report(*name, false, outcome.text);
        fmt::print(stderr, fmt::runtime(msg::kRunFailureLine), rule.id, outcome.text);
        break;
      case ActionOutcome::Kind::Outside:
        say_outside(walked, outcome.text);
        break;
    }
  }
  if (!stopped) {
    if (processed == 0 && errors == 0) {
      summary = skipped == files.size() - outside ? std::string(msg::kNoMatchingFiles)
                                                  : fmt::format(fmt::runtime(msg::kSummarySkippedOnly), skipped);
    } else {
      summary = fmt::format(fmt::runtime(msg::kSummary), processed, skipped, errors);
    }
  }
  report("", errors == 0, summary);
  if (pool) {
    const auto& form = stopped ? msg::kRunDetailStopped : msg::kRunDetail;
    activity_log::log_operation(
        pool, msg::kModule, msg::kActionScheduledRun, fmt::format(fmt::runtime(form), rule.name, processed, errors),
        errors == 0,
        errors == 0 ? std::nullopt : std::optional<std::string>(fmt::format(fmt::runtime(msg::kErrorCount), errors)));
  }
  return {processed, errors, stopped};
}

}  // namespace kestrav::rule_engine
