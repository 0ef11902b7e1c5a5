// diskguard_scan_duplicates, diskguard_delete_duplicates, diskguard_delete_duplicate,
// diskguard_scan_cold and diskguard_migrate_cold. Each checks its request on the worker,
// registers its task where it has one (released on every way out by a TaskGuard), and runs its
// file work on the blocking pool.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>

#include <fmt/format.h>

#include "modules/activity_log/activity_log.h"
#include "modules/disk_guard/cold_files.h"
#include "modules/disk_guard/delete_duplicates.h"
#include "modules/disk_guard/duplicate_commands.h"
#include "modules/disk_guard/duplicates.h"
#include "modules/disk_guard/messages.h"
#include "modules/file_guard/file_guard.h"
#include "modules/preferences/preferences.h"
#include "platform/file_ops.h"
#include "platform/anchored_entry.h"
#include "runtime/runtime.h"

namespace kestrav::disk_guard {
namespace {

std::string formatted(std::string_view form, std::string_view arg) { return fmt::format(fmt::runtime(form), arg); }

// The root checks of both scans: an existing folder, links followed.
std::expected<void, std::string> check_folder(const std::string& path) {
  auto st = platform::stat_path(path, true);
  if (!st) return std::unexpected(formatted(msg::kPathNotFound, path));
  if (st->kind != platform::FileKind::directory) return std::unexpected(formatted(msg::kPathNotDirectory, path));
  return {};
}

std::int64_t unix_now() {
  auto t = std::time(nullptr);
  return t < 0 ? 0 : static_cast<std::int64_t>(t);
}

std::uint64_t unix_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Runs `job` on the blocking pool; a job that does not complete answers "TASK_FAILED: {}".
template <class F, class T = typename std::invoke_result_t<F>::value_type>
std::expected<T, std::string> blocking_step(F&& job) {
  std::string failure;
  std::optional<std::expected<T, std::string>> out;
  try {
    out = runtime::Runtime::get().run_blocking(std::forward<F>(job), failure);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!out) return std::unexpected(formatted(msg::kTaskFailed, failure));
  return *out;
}

std::optional<std::string> first_error(const std::vector<std::string>& errors) {
  if (errors.empty()) return std::nullopt;
  return errors.front();
}

}  // namespace

Result diskguard_scan_duplicates(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<DupScanRequest>("request", read_dup_scan_request);
  if (!request) return std::unexpected(request.error());

  std::vector<std::string> roots = request->paths;
  if (roots.empty() && !request->path.empty()) roots.push_back(request->path);
  if (roots.empty()) return std::unexpected(std::string());
  for (auto& root : roots) {
    if (auto ok = check_folder(root); !ok) return std::unexpected(ok.error());
    // The scan walks the real folder, so that what it reports reaches its files without a link.
    root = platform::resolve_user_path(root).string();
  }
  request->exclude_dirs = platform::with_real_forms(request->exclude_dirs);
  std::string task_id =
      request->task_id.empty() ? formatted(msg::kGeneratedScanId, std::to_string(unix_millis())) : request->task_id;

  TaskGuard guard((*state)->tasks, task_id);
  auto pool = (*state)->db;
  shell::App& app = call.app();
  EmitProgress emit = [&app](const ProgressEvent& e) { emit_progress(app, e); };
  return call.blocking([&]() -> Result {
    try {
      auto result = run_duplicate_scan(pool, *request, roots, task_id, guard.token(), emit);
      if (!result) return std::unexpected(result.error());
      return scan_answer(*result);
    } catch (const std::exception& e) {
      return std::unexpected(formatted(msg::kJobFailed, e.what()));
    }
  });
}

namespace {

// The deletion loop of a request, each copy checked by `check` right before it goes, and the
// task's activity-log row: what the group delete and the delete of one copy share.
using CopyCheck = std::function<std::optional<std::string>(const std::string& kept, const std::string& target)>;

Result run_duplicate_delete(dispatch::Call& call, const std::shared_ptr<AppState>& state,
                            const DeleteDupRequest& request, const CopyCheck& check) {
  auto pool = state->db;
  const bool to_trash = preferences::read_delete_to_trash(pool);
  TaskGuard guard(state->tasks, request.task_id);
  shell::App& app = call.app();

  DeleteDupResult result;
  try {
    result = delete_duplicate_groups(
        request, guard.token(),
        [to_trash, &check](const std::string& kept, const file_guard::FileInfo& target) {
          return blocking_step([&]() -> std::expected<void, std::string> {
            if (auto refused = check(kept, target.path)) return std::unexpected(*refused);
            // Only the file the scan listed goes: reached without links, of its size and time.
            return file_guard::safe_delete(target.path, to_trash, {}, file_guard::seen_file(target));
          });
        },
        [&](ProgressEvent e) {
          e.task_id = request.task_id;
          emit_progress(app, e);
        });
  } catch (const std::exception& e) {
    return std::unexpected(formatted(msg::kJobFailed, e.what()));
  }
  activity_log::log_operation(
      pool, msg::kModule, msg::kDeleteDuplicatesAction,
      fmt::format(fmt::runtime(msg::kDeleteDuplicatesDetail), result.deleted, result.freed_bytes, result.errors.size()),
      result.errors.empty(), first_error(result.errors));
  call.mark_outcome();
  return to_json(result);
}

}  // namespace

Result diskguard_delete_duplicates(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<DeleteDupRequest>("request", read_delete_dup_request);
  if (!request) return std::unexpected(request.error());
  return run_duplicate_delete(call, *state, *request, check_before_delete);
}

Result diskguard_delete_duplicate(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<DeleteCopyRequest>("request", read_delete_copy_request);
  if (!request) return std::unexpected(request.error());
  const auto& members = request->group.files;
  auto target = std::find_if(members.begin(), members.end(), [&](const auto& f) { return f.path == request->path; });
  if (target == members.end()) return std::unexpected(formatted(msg::kNotInGroup, request->path));
  // The copy as a group of two for the loop (the first entry is not looked at); the check is the
  // whole group's: any other member that still holds the copy's bytes lets it go.
  DeleteDupRequest one;
  one.task_id = request->task_id;
  one.groups.push_back(DuplicateGroup{request->group.hash, request->group.size, {members.front(), *target}});
  const DuplicateGroup& group = request->group;
  return run_duplicate_delete(call, *state, one, [&group](const std::string&, const std::string& path) {
    return check_against_group(group, path);
  });
}

Result diskguard_scan_cold(dispatch::Call& call) {
  auto request = call.record<ColdScanRequest>("request", read_cold_scan_request);
  if (!request) return std::unexpected(request.error());
  if (auto ok = check_folder(request->path); !ok) return std::unexpected(ok.error());
  request->path = platform::resolve_user_path(request->path).string();
  request->exclude_dirs = platform::with_real_forms(request->exclude_dirs);

  std::vector<WalkedFile> files;
  auto walked = call.blocking([&]() -> Result {
    try {
      std::vector<std::string> errors;  // never reported
      walk_files_filtered(request->path, files, errors,
                          make_filters(request->exclude_dirs, request->exclude_extensions), request->include_subdirs);
      return Json(nullptr);
    } catch (const std::exception& e) {
      return std::unexpected(formatted(msg::kJobFailed, e.what()));
    }
  });
  if (!walked) return std::unexpected(walked.error());
  // The time is taken once, after the walk, for every file.
  return to_json(select_cold_files(files, request->days_threshold, unix_now()));
}

Result diskguard_migrate_cold(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<MigrateRequest>("request", read_migrate_request);
  if (!request) return std::unexpected(request.error());
  if (has_parent_component(request->archive_path)) {
    return std::unexpected(formatted(msg::kParentComponent, request->archive_path));
  }

  auto pool = (*state)->db;
  TaskGuard guard((*state)->tasks, request->task_id);
  shell::App& app = call.app();
  // The archive as the migration starts: the links the user's path holds followed once, here; the
  // migration opens that folder without links and moves into it, and the record names it.
  request->archive_path = platform::resolve_user_path(request->archive_path).string();
  const std::string archive = request->archive_path;

  // The moves' waits for stable files overlap (each polls the files that come next), so that a
  // list of quiet files costs about one wait, and a cancellation ends a wait under way.
  file_guard::StablePolicy waits;
  waits.cancelled = [token = guard.token()] { return token.is_cancelled(); };
  file_guard::StableWatch stable_watch(waits);
  for (const auto& entry : request->files) stable_watch.add(entry);
  file_guard::GuardOptions move_options;
  move_options.stable = stable_watch.policy();

  MigrationSteps steps;
  steps.move = [&move_options](const std::string& source, const file_guard::SeenItem& seen,
                               const platform::TargetFolder& into) {
    return blocking_step([&]() -> std::expected<void, std::string> {
      // The scan listed regular files: one that is a link now is refused, never copied as its
      // target, and one that is not the file the scan saw any more is not moved.
      file_guard::GuardOptions options = move_options;
      options.source_seen = seen;
      options.source_seen.kind = platform::FileKind::regular;
      auto moved = file_guard::safe_move(source, into, false, options);
      if (!moved) return std::unexpected(moved.error());
      return {};
    });
  };
  steps.finish = [&move_options](const std::string& source, const file_guard::SeenItem& seen,
                                 const platform::TargetFolder& into, const std::string& name) {
    return blocking_step([&]() -> std::expected<bool, std::string> {
      file_guard::GuardOptions options = move_options;
      options.source_seen = seen;
      options.source_seen.kind = platform::FileKind::regular;
      auto finished = file_guard::finish_interrupted_move(source, into, name, options);
      if (!finished) return std::unexpected(finished.error());
      return finished->has_value();
    });
  };
  steps.record = [&pool, &archive](const std::string& source) {
    auto conn = pool->get();
    if (!conn) return;
    auto st = (*conn)->prepare("INSERT OR REPLACE INTO preferences (key, value) VALUES (?1, ?2)");
    if (!st) return;
    st->bind(1, std::string(msg::kMigrationKey) + source).bind(2, archive);
    (void)st->run();
  };
  steps.emit = [&](ProgressEvent e) {
    e.task_id = request->task_id;
    emit_progress(app, e);
  };

  MigrateResult result;
  try {
    result = migrate_cold_files(*request, guard.token(), steps);
  } catch (const std::exception& e) {
    return std::unexpected(formatted(msg::kJobFailed, e.what()));
  }
  activity_log::log_operation(
      pool, msg::kModule, msg::kMigrateAction,
      fmt::format(fmt::runtime(msg::kMigrateDetail), result.migrated, result.skipped, result.errors.size()),
      result.errors.empty(), first_error(result.errors));
  call.mark_outcome();
  return to_json(result);
}

}  // namespace kestrav::disk_guard
