// The smart-delete commands. Each runs its file work as one job on the blocking
// pool (the deletion: one job per file) and answers; the scan holds the fixed
// task id "smartdelete_scan" for as long as it runs, released on every way out.

#include "modules/smart_delete/commands.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "modules/activity_log/activity_log.h"
#include "modules/file_guard/file_guard.h"
#include "modules/preferences/preferences.h"
#include "modules/smart_delete/deletion.h"
#include "modules/smart_delete/delta.h"
#include "modules/smart_delete/messages.h"
#include "modules/smart_delete/similar_scan.h"
#include "platform/anchored_entry.h"
#include "platform/file_ops.h"
#include "runtime/runtime.h"

namespace kestrav::smart_delete {
namespace {

// The form is only known at run time, so fmt cannot check it when compiling: a placeholder that a
// single argument cannot fill throws fmt::format_error. With kPathNotFound and "/a" the result is
// "PATH_NOT_FOUND: /a".
std::string formatted(std::string_view form, std::string_view arg) { return fmt::format(fmt::runtime(form), arg); }

void to_error_stream(const std::string& line) { fmt::print(stderr, "{}\n", line); }

// A job's answer, with an exception inside it answered as `form`.
template <class F>
Result guarded(std::string_view form, F&& job) {
  try {
    // Errors the job returns pass through unchanged; only a thrown std::exception gets the
    // wrapping text.
    return job();
  } catch (const std::exception& e) {
    return std::unexpected(formatted(form, e.what()));
  }
}

// A step that succeeds without a value is answered as JSON null, and its error text is handed on
// as it is.
Result null_or(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

}  // namespace

Result smartdelete_scan(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<SimilarScanRequest>("request", read_similar_scan_request);
  if (!request) return std::unexpected(request.error());
  // Links are followed here, so a link to a folder is accepted as the scan root. Every failure to
  // read the metadata is answered as a missing path, not only a true absence.
  auto st = platform::stat_path(request->path, true);
  if (!st) return std::unexpected(formatted(msg::kPathNotFound, request->path));
  if (st->kind != platform::FileKind::directory)
    return std::unexpected(formatted(msg::kPathNotDirectory, request->path));
  // The real folder is walked, so that what the scan reports reaches its files without a link.
  request->path = platform::resolve_user_path(request->path).string();

  // The task id is taken only after the request has been checked, so a bad request never holds it.
  // The guard sits in this frame, outside the job, because the job borrows its token for the whole
  // scan.
  TaskGuard guard((*state)->tasks, std::string(msg::kScanTask));
  // Out-of-range thresholds are pulled to the nearest end instead of being refused: 1.7 becomes
  // 1.0 and -0.2 becomes 0.0.
  const double threshold = std::clamp(request->threshold, 0.0, 1.0);
  return call.blocking([&]() -> Result {
    return guarded(msg::kJobFailed, [&]() -> Result {
      return groups_json(
          run_similar_scan(request->path, threshold, request->recursive, guard.token(), to_error_stream));
    });
  });
}

Result smartdelete_delete(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<SmartDeleteRequest>("request", read_smart_delete_request);
  if (!request) return std::unexpected(request.error());

  auto pool = (*state)->db;
  // Read once before the loop, so a preference changed midway cannot send some files of one
  // request to the trash and erase the others.
  const bool to_trash = preferences::read_delete_to_trash(pool);
  shell::App& app = call.app();
  SmartDeleteResult result;
  try {
    // Sizes must be taken before the deletion starts, because a removed file can no longer be
    // measured and the freed bytes are counted from this list.
    const auto sizes = measure_file_sizes(request->files);
    result = run_smart_delete(
        *request, sizes,
        [to_trash](const std::string& path, const SeenRow& row) -> std::expected<void, std::string> {
          // Failure has two layers. An empty `out` means the job gave no answer, with the reason
          // in `failure`; a filled one holds what delete_as_seen itself answered. Both end up as
          // this one file's error, so the remaining files are still tried.
          std::string failure;
          std::optional<std::expected<void, std::string>> out;
          try {
            out = runtime::Runtime::get().run_blocking([&] { return delete_as_seen(path, row, to_trash); }, failure);
          } catch (const std::exception& e) {
            failure = e.what();
          }
          if (!out) return std::unexpected(formatted(msg::kTaskFailed, failure));
          return *out;
        },
        [&app](const ProgressEvent& e) { emit_progress(app, e); });
  } catch (const std::exception& e) {
    return std::unexpected(formatted(msg::kJobFailed, e.what()));
  }
  // The log row carries the first error text, while its detail gives the full count. With three
  // files and one refusal the detail reads "deleted=2 ... errors=1" and the row is marked as
  // failed, yet the command still answers with the result and its error list.
  std::optional<std::string> first_error;
  if (!result.errors.empty()) first_error = result.errors.front();
  activity_log::log_operation(
      pool, msg::kModule, msg::kDeleteAction,
      fmt::format(fmt::runtime(msg::kDeleteDetail), result.deleted, result.freed_bytes, result.errors.size()),
      result.errors.empty(), first_error);
  return to_json(result);
}

Result smartdelete_store_delta(dispatch::Call& call) {
  auto request = call.record<DeltaStoreRequest>("request", read_delta_store_request);
  if (!request) return std::unexpected(request.error());
  return call.blocking([&]() -> Result {
    return guarded(msg::kDeltaJobFailed, [&]() -> Result {
      auto stored = store_delta_file(*request);
      if (!stored) return std::unexpected(stored.error());
      return to_json(*stored);
    });
  });
}

Result smartdelete_restore_delta(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<DeltaRestoreRequest>("request", read_delta_restore_request);
  if (!request) return std::unexpected(request.error());
  // Set inside the job once restore_from_delta has returned, whether it succeeded or failed. It
  // stays false when the job threw first, and then no activity row is written.
  bool completed = false;
  auto answer = call.blocking([&]() -> Result {
    return guarded(msg::kDeltaJobFailed, [&]() -> Result {
      auto restored = restore_from_delta(*request);
      completed = true;
      return null_or(restored);
    });
  });
  if (completed) {
    // The row names the rebuilt file, not the delta it came from, and takes its success flag and
    // error text from the same answer the caller receives.
    activity_log::log_operation((*state)->db, msg::kModule, msg::kRestoreAction, request->output_path,
                                answer.has_value(), answer ? std::nullopt : std::optional(answer.error()));
  }
  return answer;
}

Result smartdelete_list_deltas(dispatch::Call& call) {
  auto dir = call.arg<std::string>("deltaDir");
  if (!dir) return std::unexpected(dir.error());
  return call.blocking([&]() -> Result {
    return guarded(msg::kListJobFailed, [&]() -> Result {
      auto listed = list_delta_files(*dir);
      // A folder that does not exist is not an error at this point: list_delta_files answers it
      // with an empty list.
      if (!listed) return std::unexpected(listed.error());
      return to_json(*listed);
    });
  });
}

Result smartdelete_delete_delta(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto path = call.arg<std::string>("deltaPath");
  if (!path) return std::unexpected(path.error());
  // Same arrangement as in the restore: a deletion that was refused or failed is logged with its
  // error, and one that ended in an exception is not logged.
  bool completed = false;
  auto answer = call.blocking([&]() -> Result {
    return guarded(msg::kDeleteJobFailed, [&]() -> Result {
      auto deleted = delete_delta_file(*path);
      completed = true;
      return null_or(deleted);
    });
  });
  if (completed) {
    activity_log::log_operation((*state)->db, msg::kModule, msg::kDeleteDeltaAction, *path, answer.has_value(),
                                answer ? std::nullopt : std::optional(answer.error()));
  }
  return answer;
}

}  // namespace kestrav::smart_delete
