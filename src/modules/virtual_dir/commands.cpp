// The command handlers: each reads its arguments, runs its job on the blocking pool and answers.
// The activity-log rows of the commands that have one are written by the dispatcher after the
// handler, with the detail (and action) set here.

#include <fmt/format.h>

#include "modules/file_guard/seen_record.h"
#include "modules/preferences/preferences.h"
#include "modules/virtual_dir/messages.h"
#include "modules/virtual_dir/virtual_dir.h"

namespace kestrav::virtual_dir {
namespace {

// Answers the database handle out of the call's state, or the state's own error. Handlers copy the
// handle into their job's closure, so the job doesn't reach back into `call` for it.
std::expected<PoolPtr, std::string> pool_of(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  return (*state)->db;
}

// The one text argument `key`.
template <class F>
Result with_text(dispatch::Call& call, std::string_view key, F&& job) {
  // An argument that can't be read is answered here, before a job is started.
  auto value = call.arg<std::string>(key);
  if (!value) return std::unexpected(value.error());
  // The closure owns both the text and the job, since neither may depend on this frame's locals.
  // The declared return type lets `job` answer anything that converts to Result.
  return call.blocking([v = std::move(*value), job = std::forward<F>(job)]() -> Result { return job(v); });
}

}  // namespace

Result vdir_create(dispatch::Call& call) {
  // The pool is fetched before the arguments are read, so when both would fail the caller gets the
  // state's error. The other handlers that use the database keep this order.
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  auto request = call.record<VDirCreateRequest>("request", read_create_request);
  if (!request) return std::unexpected(request.error());
  // Must come before the next statement, which moves the request, and its name with it, into the
  // closure. Being set ahead of the job, the detail is in place when create_dir fails too.
  call.set_log_detail(request->name);
  return call.blocking([p = *pool, r = std::move(*request)] { return create_dir(p, r); });
}

Result vdir_rename(dispatch::Call& call) {
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  auto id = call.arg<std::string>("id");
  // The arguments are checked one after the other, so when both are bad the error is the one for
  // "id".
  if (!id) return std::unexpected(id.error());
  auto name = call.arg<std::string>("name");
  if (!name) return std::unexpected(name.error());
  return call.blocking([p = *pool, i = std::move(*id), n = std::move(*name)] { return rename_dir(p, i, n); });
}

Result vdir_delete(dispatch::Call& call) {
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  auto request = call.record<VDirDeleteRequest>("request", read_delete_request);
  if (!request) return std::unexpected(request.error());
  // The id is needed after the job for the log detail, on success and on failure, so the closure
  // below takes a copy instead of moving it.
  const std::string id = request->id;
  // The count that delete_dir answers travels through the job's Result as a JSON number and is
  // read back below for the log detail. The caller doesn't get it: a successful delete answers
  // null.
  auto result = call.blocking([p = *pool, id]() -> Result {
    auto n = delete_dir(p, id);
    if (!n) return std::unexpected(n.error());
    return Json(*n);
  });
  // A failed delete still leaves a detail naming the id, in its own wording and without a count,
  // before the error is passed on.
  if (!result) {
    call.set_log_detail(fmt::format(fmt::runtime(kDeleteDirFailedDetail), id));
    return result;
  }
  call.set_log_detail(fmt::format(fmt::runtime(kDeleteDirDetail), id, result->get<std::size_t>()));
  return Json(nullptr);
}

Result vdir_add_file(dispatch::Call& call) {
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  auto request = call.record<VDirAddFileRequest>("request", read_add_file_request);
  if (!request) return std::unexpected(request.error());
  return call.blocking([p = *pool, r = std::move(*request)] { return add_file(p, r); });
}

Result vdir_remove_file(dispatch::Call& call) {
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  // The pool is checked before with_text reads "refId"; the closure then holds its own copy of the
  // handle while the job runs.
  return with_text(call, "refId", [p = *pool](const std::string& id) { return remove_file(p, id); });
}

Result vdir_search(dispatch::Call& call) {
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  auto query = call.arg<std::string>("query");
  if (!query) return std::unexpected(query.error());
  auto parent = call.optional_text("parentId");
  // This tests only whether the argument could be read. The value inside, which stands for the
  // optional parent, is moved into the job and left for search_refs to interpret.
  if (!parent) return std::unexpected(parent.error());
  return call.blocking(
      [p = *pool, q = std::move(*query), parent = std::move(*parent)] { return search_refs(p, q, parent); });
}

Result vdir_validate_refs(dispatch::Call& call) {
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  auto parent = call.optional_text("parentId");
  if (!parent) return std::unexpected(parent.error());
  // The parent is handed on as read; the handler itself makes no distinction between a given
  // parent and an absent one.
  return call.blocking([p = *pool, parent = std::move(*parent)] { return validate_refs(p, parent); });
}

Result vdir_list(dispatch::Call& call) {
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  auto parent = call.optional_text("parentId");
  if (!parent) return std::unexpected(parent.error());
  return call.blocking([p = *pool, parent = std::move(*parent)] { return list_dir(p, parent); });
}

Result vdir_link_dir(dispatch::Call& call) {
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  auto request = call.record<VDirLinkDirRequest>("request", read_link_dir_request);
  if (!request) return std::unexpected(request.error());
  return call.blocking([p = *pool, r = std::move(*request)] { return link_dir(p, r); });
}

Result vdir_unlink_dir(dispatch::Call& call) {
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  return with_text(call, "linkId", [p = *pool](const std::string& id) { return unlink_dir(p, id); });
}

// Works on a real path and needs no database handle, so it runs without asking for the call's
// state.
Result list_files_in_dir_command(dispatch::Call& call) {
  return with_text(call, "path", [](const std::string& path) { return list_files_in_dir(path); });
}

Result open_path_command(dispatch::Call& call) {
  // current_openers() is evaluated here, while the handler builds the closure, and not inside the
  // job. The job therefore works with the openers in effect when the command was called, even if
  // it starts later. The two commands below do the same.
  return with_text(call, "path", [o = current_openers()](const std::string& path) { return open_path(path, o); });
}

Result reveal_in_explorer_command(dispatch::Call& call) {
  return with_text(call, "path",
                   [o = current_openers()](const std::string& path) { return reveal_in_explorer(path, o); });
}

Result show_file_properties_command(dispatch::Call& call) {
  return with_text(call, "path",
                   [o = current_openers()](const std::string& path) { return show_file_properties(path, o); });
}

Result compute_file_md5_command(dispatch::Call& call) {
  return with_text(call, "path", [](const std::string& path) { return compute_file_md5(path); });
}

namespace {

// The optional `scanned` argument of the deletes: true when the path is a row of a scan's result.
bool scanned_arg(dispatch::Call& call) {
  // Only a JSON true counts. A missing argument, null, the text "true" or the number 1 all give
  // false, and none of them is reported as an error.
  const Json* v = json::find_last(call.args(), "scanned");
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace

Result delete_path_command(dispatch::Call& call) {
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  auto path = call.arg<std::string>("path");
  if (!path) return std::unexpected(path.error());
  // The preference decides the log row's action and the answer, not what the delete found to do.
  const bool to_trash = preferences::read_delete_to_trash(*pool);
  // Action and detail are set before "seen" is read and before the job runs, so they are in place
  // even if either of those fails.
  call.set_log_action(std::string(to_trash ? kActionDeleteToTrash : kActionDeletePermanently));
  call.set_log_detail(*path);
  const bool scanned = scanned_arg(call);
  // A scan row's Delete may send what the row saw: then only that item goes.
  file_guard::SeenItem seen;
  // "seen" is looked at only together with a true `scanned`; otherwise it is ignored without being
  // parsed, and delete_path gets a default SeenItem.
  if (const Json* v = json::find_last(call.args(), "seen"); v && scanned) {
    auto read = file_guard::read_seen(*v);
    // A record that can't be read ends the command with an error. Carrying on would pass the
    // default item and lose the caller's condition on what may be deleted.
    if (!read) return std::unexpected(read.error());
    seen = *read;
  }
  return call.blocking([p = *path, to_trash, scanned, seen] { return delete_path(p, to_trash, scanned, seen); });
}

// Takes no part in the trash preference: it needs no pool, sets only the log detail, and leaves
// the action alone. It also doesn't read "seen", so `scanned` is all the job learns about the
// path's origin.
Result delete_file_permanently_command(dispatch::Call& call) {
  auto path = call.arg<std::string>("path");
  if (!path) return std::unexpected(path.error());
  call.set_log_detail(*path);
  const bool scanned = scanned_arg(call);
  return call.blocking([p = *path, scanned] { return delete_file_permanently(p, scanned); });
}

Result rename_real_file_command(dispatch::Call& call) {
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  auto ref_id = call.arg<std::string>("refId");
  if (!ref_id) return std::unexpected(ref_id.error());
  auto new_name = call.arg<std::string>("newName");
  if (!new_name) return std::unexpected(new_name.error());
  // The log detail is the new name, not the reference id, and is set before the job, so a failed
  // rename has it as well.
  call.set_log_detail(*new_name);
  return call.blocking([p = *pool, r = std::move(*ref_id), n = *new_name] { return rename_real_file(p, r, n); });
}

}  // namespace kestrav::virtual_dir
