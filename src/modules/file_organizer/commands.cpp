/*
 * Each handler reads its arguments from the call, turns a bad one into an error text, and
 * otherwise answers with JSON. Scan and execute share their first stages: resolve the folder, walk
 * it through run_blocking, then filter the files. A scan ends in a preview, while an execute packs
 * everything into one RunState for the move task. Undo looks up its journal by id in the same
 * journal folder that an execute run is given. Execute and undo add an activity log entry only
 * once they have a result, so early refusals are not logged there.
 */
#include "modules/file_organizer/commands.h"

#include <cstdio>

#include <fmt/format.h>

#include <ctime>
#include <exception>
#include <unordered_set>

#include "modules/activity_log/activity_log.h"
#include "modules/file_organizer/classify.h"
#include "modules/file_organizer/messages.h"
#include "modules/file_organizer/move_task.h"
#include "modules/file_organizer/scan.h"
#include "modules/file_organizer/text_files.h"
#include "modules/file_organizer/types.h"
#include "modules/file_organizer/undo.h"
#include "modules/file_organizer/walk.h"
#include "modules/preferences/preferences.h"
#include "platform/anchored_entry.h"
#include "platform/file_ops.h"
#include "platform/text_case.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace kestrav::file_organizer {

namespace {

// The form is chosen at run time, so fmt cannot check it at compile time: one that needs a second
// argument throws fmt::format_error.
std::string fill(std::string_view form, std::string_view text) { return fmt::format(fmt::runtime(form), text); }

namespace fs = std::filesystem;

// Makes paths comparable whatever their separators or letter case: "C:\Docs\A.TXT" becomes
// "c:/docs/a.txt". Use it for comparing only, since the result may no longer open the file.
std::string allow_list_form(std::string_view path) {
  std::string s(path);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return platform::unicode_lower(s);
}

// A name that sanitizing rejects falls back to the default instead of failing the run. The suffix
// is in whole seconds, so "Sorted" at 1700000000 gives "Sorted_1700000000", and two runs within
// one second get the same name.
std::string output_folder_name(const OrganizeExecuteRequest& req) {
  auto name = sanitize_path_segment(text::trim_unicode_space(req.output_folder_name));
  std::string out = name.value_or(std::string(kDefaultOutputName));
  if (req.force_new_with_timestamp) {
    auto now = std::time(nullptr);
    out = fmt::format("{}_{}", out, now < 0 ? 0 : now);
  }
  return out;
}

// The undo_id key is present even without an undo id, then as null.
Json execute_answer(const RunResult& r) {
  Json out = Json::object();
  out["moved"] = r.moved;
  out["skipped"] = r.skipped;
  out["errors"] = r.errors;
  out["output_path"] = r.output_path;
  out["undo_id"] = r.undo_id ? Json(*r.undo_id) : Json(nullptr);
  return out;
}

}  // namespace

Result organize_scan(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<OrganizeScanRequest>("request", read_scan_request);
  if (!request) return std::unexpected(request.error());
  if (auto dates = check_date_dimensions(request->dimensions); !dates) return std::unexpected(dates.error());
  // Checked on the path as the user gave it, so both errors quote the user's own text and not the
  // resolved one.
  auto meta = platform::stat_path(request->path, true);
  if (!meta) return std::unexpected(fill(kPathNotFound, request->path));
  if (meta->kind != platform::FileKind::directory) return std::unexpected(fill(kPathNotDirectory, request->path));
  // The real folder is walked (the links the user's path holds followed once, here).
  request->path = platform::resolve_user_path(request->path).string();
  const bool skip_hidden = preferences::read_skip_hidden_files((*state)->db);

  std::string failure;
  auto walked = runtime::Runtime::get().run_blocking(
      [path = request->path, recursive = request->recursive, skip_hidden] {
        OrganizeWalk walk;
        walk_organize_tree(path, walk, recursive, skip_hidden);
        return walk;
      },
      failure);
  // An empty result means the job itself failed, with the reason in `failure`; problems met during
  // the walk travel in walk.errors instead.
  if (!walked) return std::unexpected(fill(kJobFailed, failure));

  // Filtering and classifying (which reads photo dates) stay off the handler's thread too.
  auto preview = runtime::Runtime::get().run_blocking(
      [walk = std::move(*walked), req = std::move(*request)]() mutable {
        auto kept = apply_filter(std::move(walk.files), req.filter);
        // Walk errors go to stderr only; the preview is built without them, so the scan still
        // succeeds with the files that were found.
        if (!walk.errors.empty()) {
          std::string line = walk_errors_line(walk.errors);
          std::fwrite(line.data(), 1, line.size(), stderr);
        }
        return build_preview(kept, req.dimensions, current_local_year());
      },
      failure);
  if (!preview) return std::unexpected(fill(kJobFailed, failure));
  return std::move(*preview);
}

Result organize_execute(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<OrganizeExecuteRequest>("request", read_execute_request);
  if (!request) return std::unexpected(request.error());
  auto& req = *request;
  if (auto dates = check_date_dimensions(req.dimensions); !dates) return std::unexpected(dates.error());
  if (!platform::stat_path(req.path, true)) return std::unexpected(fill(kPathNotFound, req.path));
  const fs::path target_base(req.target_base);
  // Looks at whole components, so "/data/../x" is refused and "/data/a..b" passes. It must run
  // before the path is resolved, while the ".." parts are still there to be seen.
  for (const auto& part : target_base) {
    if (part == "..") return std::unexpected(fill(kUnsafeParent, req.target_base));
  }
  if (!target_base.is_absolute()) return std::unexpected(fill(kUnsafeRelative, req.target_base));
  // The run works from the real source and target folders, the links their paths hold when it
  // starts followed once, here; a link that appears later refuses the move.
  req.path = platform::resolve_user_path(req.path).string();
  const fs::path real_target = platform::resolve_user_path(target_base);
  const fs::path output_folder = real_target / output_folder_name(req);

  // From here on the run is listed as active, until the move task is done with it or the
  // handler leaves early.
  auto guard = std::make_shared<std::optional<TaskGuard>>();
  // The handler and the run's unregister callback share this one optional. Whichever resets it
  // first ends the listing, and a second reset does nothing.
  guard->emplace((*state)->tasks, req.task_id);
  const CancelToken token = (*guard)->token();
  const bool skip_hidden = preferences::read_skip_hidden_files((*state)->db);

  std::string failure;
  auto walked = runtime::Runtime::get().run_blocking(
      [path = req.path, recursive = req.recursive, skip_hidden] {
        OrganizeWalk walk;
        walk_organize_tree(path, walk, recursive, skip_hidden);
        return walk;
      },
      failure);
  if (!walked) return std::unexpected(fill(kJobFailed, failure));

  std::vector<WalkedFile> files = std::move(walked->files);
  // An empty list counts as no list, so every walked file stays in.
  if (req.filter_paths && !req.filter_paths->empty()) {
    std::unordered_set<std::string> allowed;
    for (const auto& p : *req.filter_paths) {
      allowed.insert(allow_list_form(p));
      // Walked paths start from the resolved folder, so an entry written through a link would
      // match only in its resolved form. The form as written is kept too.
      allowed.insert(allow_list_form(platform::resolve_user_item(p).string()));
    }
    std::vector<WalkedFile> listed;
    for (auto& f : files) {
      if (allowed.contains(allow_list_form(f.info.path))) listed.push_back(std::move(f));
    }
    files = std::move(listed);
  }
  // Applied on top of the allow list: a file named there is still dropped if the filter excludes
  // it.
  files = apply_filter(std::move(files), req.filter);

  RunState run;
  // The totals have to be taken before `files` is moved into the run.
  for (const auto& f : files) run.total_bytes += f.info.size;
  run.total_files = files.size();
  run.files = std::move(files);
  run.errors = std::move(walked->errors);
  // Without dimensions the run sorts by extension, with no config for it.
  run.dimensions =
      req.dimensions.empty() ? std::vector<OrganizeDimension>{{"extension", std::nullopt}} : req.dimensions;
  run.output_folder = output_folder;
  run.target_base = real_target;
  run.source_folder = req.path;
  run.conflict_strategy = req.conflict_strategy;
  run.task_id = req.task_id;
  run.output_path = text::lossy_utf8(output_folder.native());
  run.journal_folder = journal_folder();
  run.token = token;
  run.category_labels = req.category_labels;
  run.app = &call.app();
  run.preserve_structure = req.preserve_structure;
  // Read once, so all files of a run are dated against the same year even if it passes midnight on
  // New Year's Eve.
  run.current_year = current_local_year();
  run.delete_to_trash = preferences::read_delete_to_trash((*state)->db);
  // Holds its own reference to the guard, so the task can end the listing before this handler
  // returns.
  run.unregister = [guard] { guard->reset(); };

  RunResult result;
  try {
    result = run_organize_task(std::move(run));
  } catch (const std::exception& e) {
    // An exception becomes an ordinary error answer; returning here also lets go of the handler's
    // share of the guard.
    return std::unexpected(fill(kJobFailed, e.what()));
  }
  // Covers a task that returned without calling unregister.
  guard->reset();
  // One error is enough to log the run as unsuccessful. The log keeps just the first error, while
  // the answer carries them all.
  activity_log::log_operation(
      (*state)->db, kLogModule, "execute",
      fmt::format(fmt::runtime(kExecuteDetail), result.moved, result.skipped, result.errors.size()),
      result.errors.empty(), result.errors.empty() ? std::nullopt : std::optional<std::string>(result.errors.front()));
  return execute_answer(result);
}

Result organize_undo(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto id = call.arg<std::string>("undoId");
  if (!id) return std::unexpected(id.error());
  auto folder = journal_folder();
  if (!folder) return std::unexpected(fill(kAppDirError, kAppDirMissing));
  // The id becomes part of a file name on the next line, so it has to be validated before the path
  // is built.
  if (!is_valid_undo_id(*id)) return std::unexpected(std::string(kInvalidUndoId));
  const fs::path journal = *folder / (*id + ".json");
  std::string failure;
  auto done = runtime::Runtime::get().run_blocking([journal] { return undo_journal(journal); }, failure);
  // Two layers can fail: the job as a whole, reported here, and the undo itself, whose own error
  // text is passed on unchanged below.
  if (!done) return std::unexpected(fill(kUndoTaskError, failure));
  if (!*done) return std::unexpected(done->error());
  const UndoResult& r = **done;
  // Success is judged by the failed count, not by whether the error list is empty.
  activity_log::log_operation((*state)->db, kLogModule, "undo",
                              fmt::format(fmt::runtime(kUndoDetail), r.restored, r.failed), r.failed == 0,
                              r.errors.empty() ? std::nullopt : std::optional<std::string>(r.errors.front()));
  Json out = Json::object();
  out["restored"] = r.restored;
  out["failed"] = r.failed;
  out["errors"] = r.errors;
  return out;
}

Result check_path_exists(dispatch::Call& call) {
  auto path = call.arg<std::string>("path");
  if (!path) return std::unexpected(path.error());
  return Json(path_exists(*path));
}

Result check_path_info(dispatch::Call& call) {
  auto path = call.arg<std::string>("path");
  if (!path) return std::unexpected(path.error());
  return path_info(*path);
}

Result read_text_file(dispatch::Call& call) {
  auto path = call.arg<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto text = read_text_file_at(*path);
  if (!text) return std::unexpected(text.error());
  return Json(std::move(*text));
}

// Both arguments are read before the disk is touched, so a missing content leaves the file alone.
// Success is answered with null.
Result write_text_file(dispatch::Call& call) {
  auto path = call.arg<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto content = call.arg<std::string>("content");
  if (!content) return std::unexpected(content.error());
  if (auto w = write_text_file_at(*path, *content); !w) return std::unexpected(w.error());
  return Json(nullptr);
}

}  // namespace kestrav::file_organizer
