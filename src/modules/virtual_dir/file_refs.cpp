// File references: adding and removing them, and the record built from a stored row.

#include <fmt/format.h>
#include <sqlite3.h>

#include "ids/uuid.h"
#include "modules/virtual_dir/messages.h"
#include "modules/virtual_dir/virtual_dir.h"

namespace kestrav::virtual_dir {
namespace {

std::string cause(std::string_view text) { return fmt::format(fmt::runtime(kCauseForm), text); }

constexpr std::string_view kRefByPath =
    "SELECT id, vdir_id, real_path, name, added_at FROM virtual_file_refs WHERE vdir_id = ?1 AND real_path = ?2";

}  // namespace

// Reads the columns by position, so a query must select id, vdir_id, real_path, name and added_at
// in that order, as kRefByPath does. SQLite lets a column hold a value of another type than the
// declared one; a single such value makes the whole row nullopt instead of being converted.
std::optional<FileRef> stored_ref_from_row(const db::Statement& row) {
  for (int col : {0, 1, 2, 3}) {
    if (row.column_type(col) != SQLITE_TEXT) return std::nullopt;
  }
  if (row.column_type(4) != SQLITE_INTEGER) return std::nullopt;
  FileRef ref;
  ref.id = row.column_text(0);
  ref.vdir_id = row.column_text(1);
  ref.real_path = row.column_text(2);
  ref.name = row.column_text(3);
  ref.added_at = row.column_int64(4);
  return ref;
}

std::optional<FileRef> file_ref_from_row(const db::Statement& row) {
  auto ref = stored_ref_from_row(row);
  // Read from the file system, so a record reflects the moment it was built.
  if (ref) read_live_state(*ref);
  return ref;
}

Result add_file(const PoolPtr& pool, const VDirAddFileRequest& request) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(cause(conn.error()));
  // The root is accepted by its id without a lookup. Any other folder must have a row in
  // virtual_dirs, and when it has none the error carries the id itself as its cause.
  if (request.vdir_id != kRootId) {
    auto stmt = (*conn)->prepare("SELECT COUNT(*) FROM virtual_dirs WHERE id = ?1");
    if (!stmt) return std::unexpected(cause(stmt.error().text()));
    stmt->bind(1, request.vdir_id);
    auto row = stmt->step();
    if (!row) return std::unexpected(cause(row.error().text()));
    if (!*row || stmt->column_int64(0) == 0) return std::unexpected(cause(request.vdir_id));
  }
  FileRef ref;
  ref.real_path = request.real_path;
  read_live_state(ref);
  ref.name = last_component_or_whole(request.real_path);
  ref.id = ids::new_uuid_v4();
  ref.added_at = unix_now();
  ref.vdir_id = request.vdir_id;

  auto stmt = (*conn)->prepare(
      "INSERT OR IGNORE INTO virtual_file_refs (id, vdir_id, real_path, name, added_at) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!stmt) return std::unexpected(cause(stmt.error().text()));
  stmt->bind(1, ref.id).bind(2, ref.vdir_id).bind(3, ref.real_path).bind(4, ref.name).bind(5, ref.added_at);
  if (auto r = stmt->run(); !r) return std::unexpected(cause(r.error().text()));
  // OR IGNORE turns a constraint conflict into a successful run that stores nothing, so run()
  // cannot tell the two outcomes apart; a change count of 0 can. The count belongs to the latest
  // write on this connection, so it has to be read before another one.
  if ((*conn)->changes() == 0) {
    // The folder already holds this path: answer the reference that is stored, not one that
    // names nothing.
    auto stored = (*conn)->prepare(kRefByPath);
    if (stored) {
      stored->bind(1, ref.vdir_id).bind(2, ref.real_path);
      auto row = stored->step();
      if (row && *row) {
        if (auto existing = file_ref_from_row(*stored)) return to_json(*existing);
      }
    }
  }
  return to_json(ref);
}

// Drops the stored row only; the real file stays on disk. An id that matches no row is a success
// too, since a DELETE that finds nothing does not fail.
Result remove_file(const PoolPtr& pool, const std::string& ref_id) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(cause(conn.error()));
  auto stmt = (*conn)->prepare("DELETE FROM virtual_file_refs WHERE id = ?1");
  if (!stmt) return std::unexpected(cause(stmt.error().text()));
  stmt->bind(1, ref_id);
  if (auto r = stmt->run(); !r) return std::unexpected(cause(r.error().text()));
  return Json(nullptr);
}

}  // namespace kestrav::virtual_dir
