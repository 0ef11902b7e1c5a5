// The scans run as one job on the blocking pool; the list deletions run on the handler's worker
// as one task that writes its own activity-log row; the single deletions run one job and leave
// their row to the command table.

#include "modules/clean_engine/commands.h"

#include <exception>

#include <fmt/format.h>

#include "modules/activity_log/activity_log.h"
#include "modules/clean_engine/empty_dirs.h"
#include "modules/clean_engine/empty_files.h"
#include "modules/clean_engine/messages.h"
#include "modules/preferences/preferences.h"
#include "platform/anchored_entry.h"
#include "platform/file_ops.h"

namespace kestrav::clean_engine {
namespace {

// The root of a scan: an existing folder, links followed; texts carry the path as sent.
std::expected<void, std::string> check_folder(const std::string& path) {
  auto st = platform::stat_path(path, true);
  if (!st) return std::unexpected(fmt::format(fmt::runtime(msg::kPathNotFound), path));
  if (st->kind != platform::FileKind::directory) {
    return std::unexpected(fmt::format(fmt::runtime(msg::kPathNotDirectory), path));
  }
  return {};
}

std::optional<std::string> first_error(const std::vector<std::string>& errors) {
  if (errors.empty()) return std::nullopt;
  return errors.front();
}

// A deletion list run on this worker: preference read first, the log row written at the end.
template <class Run>
Result run_deletion_list(dispatch::Call& call, Run&& run, std::string_view action, std::string_view detail_form) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<CleanExecuteRequest>("request", read_clean_execute_request);
  if (!request) return std::unexpected(request.error());
  auto pool = (*state)->db;
  const bool use_trash = preferences::read_delete_to_trash(pool);
  shell::App& app = call.app();
  try {
    CleanExecuteResult result = run(*request, use_trash, [&app](const ProgressEvent& e) { emit_progress(app, e); });
    activity_log::log_operation(pool, msg::kModule, action,
                                fmt::format(fmt::runtime(detail_form), result.deleted, result.errors.size()),
                                result.errors.empty(), first_error(result.errors));
    return to_json(result);
  } catch (const std::exception& e) {
    return std::unexpected(call.join_failure(e.what()));
  }
}

// A single deletion: one blocking job; the table's log row names the path.
template <class Delete>
Result run_single_deletion(dispatch::Call& call, Delete&& del) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto path = call.arg<std::string>("path");
  if (!path) return std::unexpected(path.error());
  const bool use_trash = preferences::read_delete_to_trash((*state)->db);
  call.set_log_detail(*path);
  return call.blocking([&]() -> Result {
    try {
      auto done = del(*path, use_trash);
      if (!done) return std::unexpected(done.error());
      return Json(nullptr);
    } catch (const std::exception& e) {
      return std::unexpected(call.join_failure(e.what()));
    }
  });
}

}  // namespace

Result clean_scan(dispatch::Call& call) {
  auto request = call.record<CleanScanRequest>("request", read_clean_scan_request);
  if (!request) return std::unexpected(request.error());
  return call.blocking([&]() -> Result {
    try {
      if (auto ok = check_folder(request->path); !ok) return std::unexpected(ok.error());
      // The real folder is walked, so that what the scan reports reaches its items without a link.
      request->path = platform::resolve_user_path(request->path).string();
      request->exclude_paths = platform::with_real_forms(request->exclude_paths);
      CleanScanResult result;
      scan_empty_files(request->path, result.files, request->exclude_paths, request->recursive);
      return to_json(result);
    } catch (const std::exception& e) {
      return std::unexpected(call.join_failure(e.what()));
    }
  });
}

Result clean_execute(dispatch::Call& call) {
  return run_deletion_list(call, run_clean_execute, msg::kDeleteEmptyFilesAction, msg::kDeleteEmptyFilesDetail);
}

Result clean_delete_single(dispatch::Call& call) { return run_single_deletion(call, delete_empty_file); }

Result clean_scan_empty_dirs(dispatch::Call& call) {
  auto request = call.record<CleanScanRequest>("request", read_clean_scan_request);
  if (!request) return std::unexpected(request.error());
  return call.blocking([&]() -> Result {
    try {
      if (auto ok = check_folder(request->path); !ok) return std::unexpected(ok.error());
      // The real folder is walked, so that what the scan reports reaches its items without a link.
      request->path = platform::resolve_user_path(request->path).string();
      request->exclude_paths = platform::with_real_forms(request->exclude_paths);
      EmptyDirScanResult result;
      scan_empty_dirs(request->path, result.dirs, request->exclude_paths, request->recursive);
      return to_json(result);
    } catch (const std::exception& e) {
      return std::unexpected(call.join_failure(e.what()));
    }
  });
}

Result clean_execute_empty_dirs(dispatch::Call& call) {
  return run_deletion_list(call, run_clean_execute_empty_dirs, msg::kDeleteEmptyDirsAction,
                           msg::kDeleteEmptyDirsDetail);
}

Result clean_delete_empty_dir_single(dispatch::Call& call) { return run_single_deletion(call, delete_empty_dir); }

}  // namespace kestrav::clean_engine
