/*
 * Reads a clean request from JSON, deletes its paths one after another and writes the outcome back
 * as JSON. Each path gets a size first, then passes the protection and idle tests in delete_item
 * before a deleter is called. A failure is recorded for its path and the loop moves on, so one
 * refused item doesn't stop the rest.
 */
#include "modules/junk_cleaner/clean.h"

#include <fmt/format.h>

#include "modules/clean_engine/remove_dir_tree.h"
#include "modules/file_guard/file_guard.h"
#include "modules/junk_cleaner/messages.h"
#include "modules/junk_cleaner/scan.h"
#include "platform/file_ops.h"

namespace kestrav::junk_cleaner {

json::Read<JunkCleanRequest> read_junk_clean_request(const Json& value) {
  json::Record r(value, "JunkCleanRequest", 3);
  JunkCleanRequest out;
  out.paths = r.get<std::vector<std::string>>("paths");
  out.sizes = r.get_or<std::vector<std::uint64_t>>("sizes", {});
  out.task_id = r.get<std::string>("task_id");
  const Json seen = r.get_value("seen");
  // The seen list is checked against the number of paths, so it is read only once the fields
  // before it have proved good.
  if (!r.failed()) {
    if (auto list = file_guard::read_seen_list(seen, out.paths.size(), "seen")) {
      out.seen = std::move(*list);
    } else {
      r.fail(list.error());
    }
  }
  return r.finish(std::move(out));
}

Json to_json(const JunkCleanResult& result) {
  Json out = Json::object();
  out["deleted"] = result.deleted;
  out["freed"] = result.freed;
  out["errors"] = result.errors;
  clean_engine::write_row_outcome(out, result.rows);
  return out;
}

// The item is examined without following a link, so a link counts its own length and not its
// target's. dir_size also reports a file count, which is dropped here.
std::uint64_t measure_path(const std::string& path) {
  auto own = platform::stat_path(file_guard::to_long_path(path), false);
  if (!own) return 0;
  if (own->kind == platform::FileKind::directory) {
    std::uint64_t total = 0, count = 0;
    dir_size(path, 0, msg::kArtifactSizeDepth, total, count);
    return total;
  }
  return own->size;
}

namespace {

// A folder that is not itself a link.
bool is_real_folder(const std::string& path) {
  // Both looks are needed: a link to a folder passes the first, which follows links, and fails the
  // second, which doesn't.
  const auto full = file_guard::to_long_path(path);
  auto target = platform::stat_path(full, true);
  if (!target || target->kind != platform::FileKind::directory) return false;
  auto own = platform::stat_path(full, false);
  return own && own->kind == platform::FileKind::directory;
}

// The refusals come before any deletion, protection first. The seen record is handed on to
// whichever deleter runs, in all three branches.
std::expected<void, std::string> delete_item(const std::string& path, bool use_trash, const file_guard::SeenItem& seen,
                                             const std::vector<JunkRoot>& temporary) {
  if (file_guard::is_protected(path)) return std::unexpected(fmt::format(fmt::runtime(msg::kProtected), path));
  // A left-over of a temporary folder that a program took up again since the scan is not junk.
  if (!still_idle(temporary, path)) return std::unexpected(fmt::format(fmt::runtime(msg::kInUseAgain), path));
  if (use_trash) return file_guard::safe_delete(path, true, {}, seen);
  if (is_real_folder(path)) return clean_engine::remove_dir_tree(path, clean_engine::TreeContent::anything, seen);
  return file_guard::safe_delete(path, false, {}, seen);
}

}  // namespace

JunkCleanResult run_junk_clean(const JunkCleanRequest& request, bool use_trash, const clean_engine::Emit& emit) {
  JunkCleanResult result;
  // Sizes are used all or none: with 3 paths and 2 sizes, all three paths are measured, since a
  // short list can't be paired reliably.
  const bool recorded = request.sizes.size() == request.paths.size();
  clean_engine::ProgressPacer pacer;
  const std::uint64_t n = request.paths.size();
  // Fetched once, so every item of this run is judged against the same roots and busy times.
  const std::vector<JunkRoot> temporary = temp_roots();
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::string& path = request.paths[i];
    // This must come before the deletion, as nothing is left to measure afterwards. It joins the
    // freed total only on success.
    const std::uint64_t size = recorded ? request.sizes[i] : measure_path(path);
    const file_guard::SeenItem seen = i < request.seen.size() ? request.seen[i] : file_guard::SeenItem{};
    auto done = delete_item(path, use_trash, seen, temporary);
    if (done) {
      ++result.deleted;
      result.freed += size;
      result.rows.done.push_back(path);
    } else {
      result.errors.push_back(done.error());
      result.rows.failed.push_back(clean_engine::RowFailure{path, done.error()});
    }
    // The position counts failed items too, so it reaches n even when some paths were refused.
    if (pacer.due()) emit(ProgressEvent{request.task_id, 0, 0, i + 1, n, std::string(msg::kStageDeleting)});
  }
  emit(ProgressEvent{request.task_id, 0, 0, n, n, std::string(msg::kStageDone)});
  return result;
}

}  // namespace kestrav::junk_cleaner
