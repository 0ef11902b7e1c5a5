// diskguard_find_copies_of_file checks its request on the worker, registers its task, runs the
// scan as one blocking job while a reporter thread sends "hashing" every 100 ms, and finishes
// by the job's outcome. diskguard_find_copies_delete works in the handler: guards first (seed,
// unresolvable target, allow-list), then one guarded delete per target.

#include "modules/find_copies/commands.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "modules/activity_log/activity_log.h"
#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/types.h"
#include "modules/find_copies/match_registry.h"
#include "modules/find_copies/messages.h"
#include "modules/find_copies/scan.h"
#include "modules/fs_noatime/fs_noatime.h"
#include "modules/preferences/preferences.h"
#include "platform/file_ops.h"
#include "runtime/runtime.h"
#include "text/utf8.h"

namespace kestrav::find_copies {
namespace {

std::unexpected<std::string> code(std::string_view c) { return std::unexpected(std::string(c)); }

std::string display(const std::string& resolved) { return file_guard::to_display_path(text::lossy_utf8(resolved)); }

struct Checked {
  Seed seed;
  std::vector<std::string> dirs;
  double threshold = 0;
};

// The checks before anything is registered; the first failure answers its bare code.
std::expected<Checked, std::string> check_request(const FindCopiesRequest& request) {
  Checked out;
  auto seed = platform::canonical_path(request.seed_path);
  if (!seed) return code(platform::is_not_found(seed.error()) ? msg::kSeedNotFound : msg::kSeedCanonicalizationFailed);
  out.seed.resolved = seed->string();
  auto st = platform::stat_path(*seed, false);
  if (!st) return code(msg::kSeedNotFound);
  if (st->kind != platform::FileKind::regular) return code(msg::kSeedNotRegular);
  if (st->size > kMaxSeedSize) return code(msg::kSeedTooLarge);
  out.seed.size = st->size;
  out.seed.modified = file_guard::unix_seconds(st->mtime_sec, st->mtime_nsec);
  out.seed.dev = st->dev;
  out.seed.ino = st->ino;
  out.seed.mtime_sec = st->mtime_sec;
  out.seed.mtime_nsec = st->mtime_nsec;
  out.seed.btime = st->btime;

  if (request.search_dirs.size() > kMaxSearchDirs) return code(msg::kTooManySearchDirs);
  for (const auto& dir : request.search_dirs) {
    auto resolved = platform::canonical_path(dir);
    if (!resolved) return code(msg::kSearchDirNotFound);
    auto ds = platform::stat_path(*resolved, false);
    if (!ds) return code(msg::kSearchDirNotFound);
    if (ds->kind != platform::FileKind::directory) return code(msg::kSearchDirNotDirectory);
    out.dirs.push_back(resolved->string());
  }
  if (request.match_mode == MatchMode::similar) {
    const auto& t = request.similarity_threshold;
    if (!t || !std::isfinite(*t) || *t < 0.0 || *t > 1.0) return code(msg::kInvalidThreshold);
    out.threshold = *t;
  }
  out.seed.extension = file_extension_lower(out.seed.resolved);
  return out;
}

// Sends "hashing" every 100 ms until matching has ended or the token is cancelled.
class Reporter {
 public:
  Reporter(CancelToken token, ScanCounters& counters, ProgressThrottle& throttle)
      : token_(std::move(token)), counters_(counters), throttle_(throttle), thread_([this] { run(); }) {}
  ~Reporter() { join(); }
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Ends the reporter and waits for it; called once the token is cancelled or matching has ended
  // (and by the destructor on any other way out).
  void join() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      wake_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  bool finished() const { return counters_.matched.load() && counters_.processed.load() == counters_.total.load(); }
  void run() {
    for (;;) {
      {
        std::unique_lock lock(mu_);
        // join() wakes the reporter for good: it is called once the reporter has nothing to report.
        if (cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return wake_; })) return;
      }
      if (token_.is_cancelled() || finished()) return;
      throttle_.emit(msg::kStageHashing, counters_.processed.load(), counters_.total.load());
    }
  }

  CancelToken token_;
  ScanCounters& counters_;
  ProgressThrottle& throttle_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool wake_ = false;
  std::thread thread_;
};

// Byte order of the display texts (a prefix first); similar matches by similarity first.
void sort_matches(std::vector<Match>& matches, MatchMode mode) {
  std::stable_sort(matches.begin(), matches.end(), [mode](const Match& a, const Match& b) {
    if (mode == MatchMode::similar && a.entry.similarity != b.entry.similarity) {
      return a.entry.similarity > b.entry.similarity;
    }
    return a.entry.path < b.entry.path;
  });
}

// A guarded delete's failure as one target's code and detail: a refusal of the system keeps its
// own code; any other text keeps the code it starts with ("PATH_CHANGED", "PROTECTED_FILE", ...),
// so that nothing is named a denial that was not one.
FindCopiesFailure failure_of(const std::string& target, const std::string& text) {
  const auto colon = text.find(':');
  const std::string lead = colon == std::string::npos ? text : text.substr(0, colon);
  std::string detail = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  detail.erase(0, std::min(detail.find_first_not_of(' '), detail.size()));
  const bool is_code = !lead.empty() && std::all_of(lead.begin(), lead.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  auto code = [&]() -> std::string {
    if (text.find("PERMISSION_DENIED") != std::string::npos) return std::string(msg::kDeletePermissionDenied);
    if (text.find("FILE_NOT_FOUND") != std::string::npos) return std::string(msg::kFileNotFound);
    if (text.find("FILE_IN_USE") != std::string::npos) return std::string(msg::kFileInUse);
    if (text.find("TRASH") != std::string::npos) return std::string(msg::kTrashFailed);
    return is_code ? lead : std::string(msg::kDeleteFailed);
  }();
  return FindCopiesFailure{target, code, is_code ? detail : text};
}

// The stored match of a target that is gone from the disk: its folder resolved, its name kept.
const StoredMatch* gone_match(const std::vector<StoredMatch>* stored, const std::string& target) {
  if (!stored) return nullptr;
  const std::filesystem::path path(target);
  auto folder = platform::canonical_path(path.parent_path());
  if (!folder || !path.has_filename()) return nullptr;
  const std::string resolved = (*folder / path.filename()).string();
  auto it = std::find_if(stored->begin(), stored->end(), [&](const StoredMatch& m) { return m.resolved == resolved; });
  return it == stored->end() ? nullptr : &*it;
}

bool same_file(const platform::FileStat& now, const StoredMatch& then) {
  return now.kind == platform::FileKind::regular && now.dev == then.dev && now.ino == then.ino &&
         now.size == then.size && file_guard::unix_seconds(now.mtime_sec, now.mtime_nsec) == then.mtime_sec &&
         static_cast<std::uint32_t>(now.mtime_nsec) == then.mtime_nsec && !platform::birth_times_differ(now.btime, then.btime);
}

// The matched file as the scan saw it, for the guarded delete to hold it to.
file_guard::SeenItem seen_match(const StoredMatch& match) {
  file_guard::SeenItem seen;
  seen.kind = platform::FileKind::regular;
  seen.dev = match.dev;
  seen.ino = match.ino;
  seen.size = match.size;
  if (match.mtime_sec > 0) seen.mtime_sec = match.mtime_sec;
  seen.mtime_nsec = match.mtime_nsec;
  seen.btime = match.btime;
  return seen;
}

// Whether the seed is still the file the find-copies call checked: the same file, unwritten.
bool same_seed(const std::string& resolved, const StoredSeed& then) {
  auto now = platform::stat_path(resolved, false);
  return now && now->kind == platform::FileKind::regular && now->dev == then.dev && now->ino == then.ino &&
         now->size == then.size && now->mtime_sec == then.mtime_sec && now->mtime_nsec == then.mtime_nsec &&
         !platform::birth_times_differ(now->btime, then.btime);
}

}  // namespace

Result diskguard_find_copies_of_file(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<FindCopiesRequest>("request", read_find_copies_request);
  if (!request) return std::unexpected(request.error());
  auto checked = check_request(*request);
  if (!checked) return std::unexpected(checked.error());

  auto pool = (*state)->db;
  auto log_failure = [&pool](std::string_view text) {
    activity_log::log_operation(pool, msg::kModule, msg::kScanAction, std::nullopt, false, std::string(text));
  };

  std::optional<TaskGuard> guard;
  guard.emplace((*state)->tasks, request->task_id);
  const CancelToken token = guard->token();
  shell::App& app = call.app();
  ProgressThrottle throttle(request->task_id, [&app](const ProgressEvent& e) { emit_progress(app, e); });
  ScanCounters counters;
  throttle.emit(msg::kStageCollecting);
  Reporter reporter(token, counters, throttle);

  ScanInput input{checked->seed, checked->dirs, request->recursive, request->match_mode, checked->threshold};
  std::string failure;
  std::optional<std::expected<std::vector<Match>, std::string>> out;
  try {
    out = runtime::Runtime::get().run_blocking([&] { return find_copies_scan(input, token, throttle, counters); },
                                               failure);
  } catch (const std::exception&) {
    out.reset();
  }

  if (!out) {
    token.cancel();
    reporter.join();
    guard.reset();
    log_failure(msg::kTaskJoinFailed);
    return code(msg::kTaskJoinFailed);
  }
  if (!*out) {
    guard.reset();
    token.cancel();
    reporter.join();
    log_failure(out->error());
    return std::unexpected(out->error());
  }
  if (token.is_cancelled()) {
    guard.reset();
    reporter.join();
    log_failure(msg::kScanCancelled);
    return code(msg::kScanCancelled);
  }

  std::vector<Match>& matches = **out;
  sort_matches(matches, request->match_mode);
  FindCopiesEntry seed_entry{display(checked->seed.resolved), checked->seed.size, checked->seed.modified,
                             MatchType::seed, 0};
  Json answer = find_copies_result_json(seed_entry, matches);
  throttle.emit(msg::kStageDone, matches.size(), matches.size());
  reporter.join();
  const Seed& seed = checked->seed;
  remember_matches(seed.resolved, StoredSeed{seed.dev, seed.ino, seed.size, seed.mtime_sec, seed.mtime_nsec, seed.btime},
                   matches);
  activity_log::log_operation(pool, msg::kModule, msg::kScanAction,
                              fmt::format(fmt::runtime(msg::kScanDetail), matches.size()), true, std::nullopt);
  guard.reset();
  return answer;
}

Result diskguard_find_copies_delete(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<FindCopiesDeleteRequest>("request", read_find_copies_delete_request);
  if (!request) return std::unexpected(request.error());

  auto pool = (*state)->db;
  const bool to_trash = preferences::read_delete_to_trash(pool);
  auto refuse = [&pool](std::string_view c, std::string detail) -> Result {
    activity_log::log_operation(pool, msg::kModule, msg::kDeleteAction, std::move(detail), false, std::string(c));
    return code(c);
  };
  auto blocked = [](const std::string& path) { return fmt::format(fmt::runtime(msg::kBlockedSeed), path); };
  auto invalid = [](std::string_view reason, const std::string& path) {
    return fmt::format(fmt::runtime(msg::kInvalidTarget), reason, path);
  };

  auto seed = platform::canonical_path(request->seed_path);
  if (!seed) return refuse(msg::kSeedDeletionForbidden, blocked(request->seed_path));
  const std::string seed_resolved = seed->string();

  std::vector<std::optional<std::string>> resolved;
  resolved.reserve(request->targets.size());
  for (const auto& target : request->targets) {
    auto r = platform::canonical_path(target);
    if (r && r->string() == seed_resolved) return refuse(msg::kSeedDeletionForbidden, blocked(target));
    resolved.push_back(r ? std::optional(r->string()) : std::nullopt);
  }
  std::unordered_set<std::string> allowed;
  for (const auto& a : request->allowed_paths) {
    if (auto r = platform::canonical_path(a)) allowed.insert(r->string());
  }
  // Only files that the latest completed find-copies call for this seed matched may go.
  const auto stored = remembered_matches(seed_resolved);
  std::vector<const StoredMatch*> chosen;
  const auto listed = [&](const std::string& target) {
    return std::find(request->allowed_paths.begin(), request->allowed_paths.end(), target) !=
           request->allowed_paths.end();
  };
  for (std::size_t i = 0; i < request->targets.size(); ++i) {
    const std::string& target = request->targets[i];
    if (!resolved[i]) {
      // A listed match that left the disk since the search is that target's own failure below.
      const StoredMatch* gone = listed(target) ? gone_match(stored ? &stored->matches : nullptr, target) : nullptr;
      if (!gone) return refuse(msg::kInvalidDeleteTarget, invalid(msg::kReasonCanonicalize, target));
      chosen.push_back(gone);
      continue;
    }
    const StoredMatch* match = nullptr;
    if (stored && allowed.contains(*resolved[i])) {
      auto it = std::find_if(stored->matches.begin(), stored->matches.end(),
                             [&](const StoredMatch& m) { return m.resolved == *resolved[i]; });
      if (it != stored->matches.end()) match = &*it;
    }
    if (!match) return refuse(msg::kInvalidDeleteTarget, invalid(msg::kReasonNotAllowed, target));
    chosen.push_back(match);
  }

  FindCopiesDeleteResult result;
  auto kept = [&](const std::string& target, std::string_view code, std::string detail) {
    result.failed.push_back(FindCopiesFailure{target, std::string(code), std::move(detail)});
  };
  for (std::size_t i = 0; i < request->targets.size(); ++i) {
    const std::string& target = request->targets[i];
    const StoredMatch& match = *chosen[i];
    // The file deleted is the one that was matched: the checked path, still the same file.
    auto now = platform::stat_path(match.resolved, false);
    if (!now && platform::is_not_found(now.error())) {
      kept(target, msg::kFileNotFound, std::string(msg::kGoneDetail));
      continue;
    }
    if (!now) {
      kept(target, msg::kDeleteFailed, fmt::format("{}: {}", target, platform::describe_error(now.error())));
      continue;
    }
    if (!same_file(*now, match)) {
      kept(target, msg::kPathChanged, fmt::format(fmt::runtime(msg::kCopyChanged), target));
      continue;
    }
    // Right before the copy goes: the seed is still the file that was searched for, and an
    // identical copy still holds its content, so that the content exists afterwards.
    const file_guard::DeleteCheck last_check = [&](const platform::FileStat&) -> file_guard::Status {
      if (!same_seed(seed_resolved, stored->seed)) {
        return std::unexpected(fmt::format(fmt::runtime(msg::kSeedChanged), request->seed_path));
      }
      if (match.identical && !fs_noatime::same_content(seed_resolved, match.resolved)) {
        return std::unexpected(fmt::format(fmt::runtime(msg::kContentDiffers), target));
      }
      return {};
    };
    auto removed = file_guard::safe_delete(match.resolved, to_trash, last_check, seen_match(match));
    if (!removed) {
      result.failed.push_back(failure_of(target, removed.error()));
      continue;
    }
    result.deleted.push_back(target);
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - result.freed_bytes;
    result.freed_bytes += std::min(room, now->size);
  }

  std::optional<std::string> first_code;
  if (!result.failed.empty()) first_code = result.failed.front().code;
  activity_log::log_operation(
      pool, msg::kModule, msg::kDeleteAction,
      fmt::format(fmt::runtime(msg::kDeleteDetail), result.deleted.size(), result.failed.size(), result.freed_bytes),
      result.failed.empty(), first_code);
  return to_json(result);
}

}  // namespace kestrav::find_copies
